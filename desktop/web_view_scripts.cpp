/*
 * Holds the JavaScript the host injects into or evaluates in the page. A bridge gives the page a
 * chrome.webview-style postMessage and message listener on top of the "zunt" WebKit message
 * handler. Console output and errors are captured and posted through that bridge, and one line
 * marks the overlay. The hover, press and release scripts are built by filling coordinates into
 * printf patterns. post_message escapes serialised JSON into a single-quoted literal, so the page
 * receives it as an ordinary window message event.
 */
#include "desktop/web_view_scripts.h"

#include <cstdio>

namespace zunt::mac::web_view_scripts {

// A WeakMap links each handler to its wrapper, so removeEventListener can find and detach the
// wrapper. Wrappers pass on only events whose data is defined.
const char* const kBridge = R"JS((function () {
  if (!window.chrome) { window.chrome = {}; }
  var wrappers = new WeakMap();
  window.chrome.webview = {
    postMessage: function (msg) {
      if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zunt) {
        window.webkit.messageHandlers.zunt.postMessage(msg);
      }
    },
    addEventListener: function (type, handler) {
      if (type !== 'message') { return; }
      var wrapper = function (event) {
        if (event.data !== undefined) { handler({ data: event.data }); }
      };
      wrappers.set(handler, wrapper);
      window.addEventListener('message', wrapper);
    },
    removeEventListener: function (type, handler) {
      if (type !== 'message') { return; }
      var wrapper = wrappers.get(handler);
      if (!wrapper) { return; }
      window.removeEventListener('message', wrapper);
      wrappers.delete(handler);
    }
  };
})();)JS";

// The installed flag stops a second run in the same window from wrapping the console twice. Each
// level posts {level, message} and then calls the original. Non-string arguments are
// JSON-stringified, with String() used when that throws, for example on a cyclic object.
const char* const kConsoleCapture = R"JS((function () {
  if (window.__ZUNT_WEBVIEW_LOGGING_INSTALLED__) { return; }
  if (!window.chrome || !window.chrome.webview) { return; }
  window.__ZUNT_WEBVIEW_LOGGING_INSTALLED__ = true;
  function send(payload) {
    try { window.chrome.webview.postMessage(payload); } catch (e) {}
  }
  function format(args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) {
      var value = args[i];
      if (typeof value === 'string') { parts.push(value); continue; }
      try { parts.push(JSON.stringify(value)); } catch (e) { parts.push(String(value)); }
    }
    return parts.join(' ');
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    if (!original) { return; }
    console[level] = function () {
      send({ type: 'WEBVIEW_CONSOLE', payload: { level: level, message: format(arguments) } });
      try { original.apply(console, arguments); } catch (e) {}
    };
  });
  window.addEventListener('error', function (event) {
    send({ type: 'WEBVIEW_ERROR', payload: {
      message: event.message || 'Unknown error',
      source: event.filename || '',
      line: event.lineno || 0,
      col: event.colno || 0
    } });
  });
  window.addEventListener('unhandledrejection', function (event) {
    var message = 'Unhandled rejection';
    try {
      var reason = event.reason;
      if (reason) { message = reason.stack || reason.message || String(reason); }
    } catch (e) {}
    send({ type: 'WEBVIEW_UNHANDLED_REJECTION', payload: { message: message } });
  });
})();)JS";

const char* const kOverlayWindowType = "window.__ZUNT_WINDOW_TYPE__ = 'overlay';";

namespace {

// The last hovered element is kept in window.__zuntHover. When it changes, the old one gets
// mouseout and mouseleave and the new one gets mouseover and mouseenter, each pointing at the
// other. The current element then gets pointermove and mousemove.
const char* const kHoverFormat = R"JS((function (x, y) {
  if (!window.__zuntHover) { window.__zuntHover = { el: null }; }
  var state = window.__zuntHover;
  var el = document.elementFromPoint(x, y);
  function fire(target, type, related) {
    if (!target) { return; }
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, relatedTarget: related }));
  }
  if (el !== state.el) {
    fire(state.el, 'mouseout', el);
    fire(state.el, 'mouseleave', el);
    fire(el, 'mouseover', state.el);
    fire(el, 'mouseenter', state.el);
  }
  if (el) {
    el.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1 }));
    el.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, cancelable: true, clientX: x, clientY: y }));
  }
  state.el = el;
})(%f, %f);)JS";

// The first pair of placeholders picks the element and the second sets clientX and clientY. press
// passes the same point to both.
const char* const kPressFormat = R"JS((function () {
  var el = document.elementFromPoint(%f, %f);
  if (!el) { return; }
  var x = %f, y = %f;
  el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1 }));
  el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: x, clientY: y }));
})();)JS";

const char* const kReleaseFormat = R"JS((function () {
  var el = document.elementFromPoint(%f, %f);
  if (!el) { return; }
  var x = %f, y = %f;
  el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1 }));
  el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, cancelable: true, clientX: x, clientY: y }));
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: x, clientY: y }));
})();)JS";

std::string format(const char* pattern, double a, double b, double c, double d) {
  // A first pass measures the output and a second writes it into a buffer with room for the
  // terminator, which is then trimmed. %f prints six decimals, so 12.5 becomes "12.500000".
  const int size = std::snprintf(nullptr, 0, pattern, a, b, c, d);
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern, a, b, c, d);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

}  // namespace

const char* const kHoverClear = R"JS((function () {
  var state = window.__zuntHover;
  if (!state || !state.el) { return; }
  var el = state.el;
  el.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, cancelable: true, relatedTarget: null }));
  el.dispatchEvent(new MouseEvent('mouseleave', { bubbles: true, cancelable: true, relatedTarget: null }));
  state.el = null;
})();)JS";

// The hover pattern has only two placeholders, so the trailing zeros are never printed.
std::string hover(double x, double y) { return format(kHoverFormat, x, y, 0, 0); }
std::string press(double x, double y) { return format(kPressFormat, x, y, x, y); }
std::string release(double x, double y) { return format(kReleaseFormat, x, y, x, y); }

// Escapes text for a single-quoted JavaScript literal, for example it's becomes it\'s and a
// newline becomes \n. Backslashes are doubled, so escapes already in the text survive.
std::string escape_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::string post_message(std::string_view json_text) {
  // For example, {"a":"b'c"} becomes window.postMessage(JSON.parse('{"a":"b\'c"}'), '*'); so
  // JSON.parse sees the original text.
  return "window.postMessage(JSON.parse('" + escape_single_quoted(json_text) + "'), '*');";
}

}  // namespace zunt::mac::web_view_scripts
