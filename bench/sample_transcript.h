/*
 * Builds one fixed sample transcript for the benchmarks by joining nine paragraphs, each followed
 * by a newline. The text is built afresh on every call.
 */
#pragma once
// A dictation of about 300 words for the benchmarks of the cleanup chain.

#include <string>

namespace ondrix::bench {

// Ordinary dictated prose with what a real transcript carries: a misspelt
// own name, an address, sound tags, uneven spacing, snippet phrases.
inline std::string transcript_of_300_words() {
  // The bracketed tags [typing] and [music], the doubled spaces, the space before a comma and the
  // misspelt name and address give the cleanup chain work to do. "my phone number", "my address"
  // and "sign off" match triggers in the snippet benchmark. That benchmark skips itself when this
  // text counts fewer than 300 words, so shortening it disables that benchmark.
  const std::string paragraphs[] = {
      "Hi Maria, thanks for the quick turnaround on the draft yesterday.  I went through the numbers again "
      "this morning and the second quarter looks better than we expected, mostly because the renewals came "
      "in early.",
      "[typing] Could you check the figures in the appendix before Friday, especially the table on page "
      "twelve? I think the totals are off by a few hundred dollars , which is not much but the board will "
      "ask about it.",
      "Also, jon smyth from the finance team said he would send the updated forecast to "
      "jon.smith@exampel.com by the end of the week, so please keep an eye out for it.",
      "If anything is unclear you can reach me at my phone number or just reply here. I am travelling on "
      "Tuesday and Wednesday but I will be checking mail in the evenings.",
      "For the customer meeting next month we still need a room, a projector and someone to take notes. "
      "My address is on the invite if anyone wants to send the printed copies ahead of time.",
      "Let us keep the agenda short: results first, then the hiring plan, then questions. [music] Nobody "
      "wants a three hour meeting on a Thursday afternoon, least of all me.",
      "One more thing, the vendor contract renews automatically unless we cancel thirty days before the "
      "end date, so we should decide on that soon and let legal know what we want to do.",
      "On the hiring plan, we have two open roles in support and one in engineering. The engineering "
      "role has had very few applicants so far, so I would like to widen the search a little and maybe "
      "post it on a couple of other boards as well. Let me know what you think before the meeting.",
      "Thanks again for pulling all of this together so quickly, it really helps. sign off",
  };
  std::string text;
  // Every paragraph, the last included, ends with a newline, so paragraphs never run together and
  // the whole text ends in one.
  for (const std::string& p : paragraphs) text.append(p).append("\n");
  return text;
}

}  // namespace ondrix::bench
