"""JWT-shaped tokens signed with HMAC-SHA256 (HS256), so that one stand-in
can verify a token another stand-in process issued: both are given the same
key on their command line.

A token is header.payload.signature, each part base64url without padding;
the payload is a JSON object with at least "exp" (Unix seconds) and "jti"
(unique per issuing process and key).
"""

import base64
import hashlib
import hmac
import json
import time

# Used when a stand-in is started without --token-key, so that stand-ins
# started by hand (a demo) still agree with each other.
DEFAULT_KEY = "ondrix stand-in token key"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def _signature(key, signed_part):
    return b64url(hmac.new(key.encode("utf-8"), signed_part.encode("ascii"), hashlib.sha256).digest())


def sign(key, claims):
    header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode("utf-8"))
    payload = b64url(json.dumps(claims).encode("utf-8"))
    signed_part = f"{header}.{payload}"
    return f"{signed_part}.{_signature(key, signed_part)}"


def verify(key, token, now=None):
    """(claims, "") for a well-signed token that has not expired, else
    (claims or None, reason): "missing_token", "malformed_token",
    "invalid_signature" or "token_expired"."""
    if not token:
        return None, "missing_token"
    parts = token.split(".")
    if len(parts) != 3:
        return None, "malformed_token"
    signed_part = f"{parts[0]}.{parts[1]}"
    if not hmac.compare_digest(_signature(key, signed_part), parts[2]):
        return None, "invalid_signature"
    try:
        claims = json.loads(_unb64url(parts[1]).decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return None, "malformed_token"
    if not isinstance(claims, dict) or not isinstance(claims.get("exp"), (int, float)):
        return None, "malformed_token"
    if claims["exp"] <= (time.time() if now is None else now):
        return claims, "token_expired"
    return claims, ""


def add_key_argument(parser):
    """--token-key: the key every stand-in of one test is given."""
    parser.add_argument("--token-key", default=DEFAULT_KEY, help="key of the HS256 tokens shared between stand-ins")
