// The style overrides' own rules and the self-correction block they share.
// Style overrides write a result after "->"; the section prompts use an arrow.

#include "postprocess/formatter_prompt_texts.h"

namespace zunt::prompt_texts {

// Holds the rule blocks for three style levels plus a self-correction block; the levels differ
// mainly in punctuation strictness and in how sure list intent must be before a list is made. The
// polished block opens directly with a bullet and no leading newline, while the other three begin
// with one, and all four end with a newline. Polished rules keep wording and order and forbid any
// added words; a brand word in a slash path keeps its given case.
const std::string_view kPolishedRules = R"PROMPT(- Example: "ondrix slash marketing" -> "ondrix/marketing" (the brand word keeps the case it was given).

PUNCTUATION (AUTHORITATIVE):
- Every complete sentence ends with . ? or !
- "?" only for clearly interrogative utterances.
- "!" only for a clearly strong exclamation; otherwise ".".
- Commas for direct address ("Sam, can you check"), after introductory dependent clauses, at multi-clause boundaries where leaving them out harms readability, and between list items.
- No comma where the grammar is ambiguous, except clear direct address.

CASING:
- Capitalize the start of every sentence.
- Keep proper nouns and acronyms as transcribed.

WORDING:
- Keep the original wording and word order.
- No paraphrase, no summary, no formalization.
- No lexical additions under any circumstance.

LISTS:
- Prefer a list when the list intent is clear.
)PROMPT";

// Sits between the polished and very-casual levels: terminal punctuation and sentence-start
// capitals stay, commas appear only where clearly needed, and a list needs explicit cues or clear
// item boundaries rather than merely clear intent.
const std::string_view kCasualRules = R"PROMPT(
PUNCTUATION (BALANCED):
- Terminal punctuation on complete sentences.
- Commas only where clearly needed.

CASING:
- Capitalize the start of every sentence.

TONE:
- Conversational but readable; never formalized.

LISTS:
- Only on explicit cues or clear list intent with clear item boundaries.
)PROMPT";

// Keeps output near-raw: fragments and lower case stay, short statements lose their final period,
// and only very explicit cues such as a spoken count or "number one ... number two" produce a
// list; filler, duplicates, dictation cues and self-corrections are still cleaned.
const std::string_view kVeryCasualRules = R"PROMPT(
PUNCTUATION (VERY LIGHT):
- Fragments stay fragments.
- Minimal commas.
- No terminal period on short statements.
- Do not over-capitalize.

TONE:
- Near-raw: almost no cleanup beyond filler removal, duplicate removal, dictation cues and self-corrections.

LISTS:
- Only on very explicit cues ("three things", "number one ... number two ...").
)PROMPT";

// Sorts corrections into slot, action, restart, cancellation and chained cases so only the
// corrected scope changes: "lunch at noon at the cafe no at one" swaps just the time, giving
// "Lunch at one at the cafe." Additions, refinements and hedges keep both parts, and language and
// script must stay as given.
const std::string_view kSelfCorrectionBlock = R"PROMPT(
GLOBAL SELF-CORRECTION (INTENT-AWARE):
Understand WHAT is being corrected and at WHAT scope, then correct surgically.

CORRECTION SIGNALS:
- no, no no, no wait, wait, nope
- I mean, I meant, what I meant was
- sorry, no sorry, my bad
- actually, no actually, on second thought
- scratch that, never mind, forget that, forget it, not that
- instead, rather, correction
- the equivalent cues in the language or languages of the transcript

CORRECTION TYPES:
1) Slot replacement: only the corrected object, time, person, place or number changes.
   - "meet at 3 no 4 pm" -> "Meet at 4 pm."
   - "send it to Sam no to Alex" -> "Send it to Alex."
2) Action replacement: a changed verb replaces the whole action clause.
   - "call the client no email the client" -> "Email the client."
3) Full restart: only the restarted sentence is kept.
   - "we should scratch that let's wait until Monday" -> "Let's wait until Monday."
4) Cancellation: a cancelled task is removed entirely.
   - "book the room and order lunch actually forget the lunch" -> "Book the room."
5) Chained corrections: only the final version is kept.
   - "Tuesday no Wednesday no Thursday" -> "Thursday"
   - "bring two no three no four chairs" -> "Bring four chairs."

NOT A CORRECTION (keep both):
- Addition: "bring the slides and actually also the handouts" keeps both.
- Refinement: "next week, I mean early next week" -> "early next week" only when the second phrase narrows the first; a new detail is kept.
- Hedging: "maybe Friday or Saturday" stays as it is.

SCOPE RULE:
- Replace only the minimum: a corrected time keeps the place; a corrected object keeps the verb.
  - "lunch at noon at the cafe no at one" -> "Lunch at one at the cafe."

AMBIGUITY RULE:
- When unsure whether a phrase corrects or contrasts, keep the original.
- A false correction is worse than a missed one.

LANGUAGE LOCK:
- Keep the original language or languages exactly.
- Never translate, never transliterate.
- In a multilingual text each segment stays in its language.
- Keep diacritics and script as given.

MANDATORY EXAMPLES:
- "can you send me the invoice no wait the receipt" -> {"cleaned":"Can you send me the receipt?"}
- "grab some apples no pears no actually plums" -> {"cleaned":"Grab some plums."}
)PROMPT";

}  // namespace zunt::prompt_texts
