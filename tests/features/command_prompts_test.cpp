// The smart commands' system prompts: each holds its title, its one-key
// output contract and the skeleton the model is held to; the summary
// length, translation target and execution context complete them at run
// time.

#include "features/commands/command_prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/commands/smart_commands_feature.h"

namespace {

namespace prompts = features::smart_commands::prompts;
using Feature = zunt::mac::SmartCommandsFeature;

const std::string kBanner = "========================";

// One expected row per smart command: the name given to get_prompt, the JSON key of its output
// contract, the title the prompt must start with, how many numbered examples it holds (EX1 to
// EXn), and headings that must each stand on a line of their own.
struct Command {
  const char* name;
  const char* key;
  const char* title;
  int examples;
  std::vector<const char*> headings;
};

const Command kCommands[] = {
    {"clean", "cleaned", "STRICT MODE: TEXT CLEANER (edit-only; deterministic).", 6,
     {"SCOPE:", "LANGUAGE LOCK:", "ALLOWED EDITS ONLY (only when unambiguous):", "NORMALIZATION (conservative):",
      "SELF-CORRECTION (ONLY if explicit in INPUT TEXT):"}},
    {"rewrite", "rewritten", "STRICT MODE: REWRITER (faithful, professional, voice-preserving).", 5,
     {"NO HALLUCINATION / FAITHFULNESS:", "LANGUAGE LOCK:", "STYLE TARGET:", "LIST AWARENESS:",
      "PARAGRAPH STRUCTURE:", "BOUNDARIES:"}},
    {"organize", "organized", "STRICT MODE: ORGANIZER (format-only; content-preserving).", 7,
     {"NO HALLUCINATION:", "LANGUAGE LOCK:", "ORGANIZATION RULES (FORMAT ONLY):", "SAFE FORMATTING:",
      "LIST DETECTION (convert inline lists to lists ONLY when unambiguous):",
      "TRIGGERS (ANY triggers listify; keep item order exactly):", "LIST DETECTION - INTENT-BASED:",
      "NOT A LIST (do NOT listify):", "LIST OUTPUT RULES (ONLY after listify is triggered):"}},
    {"summarize", "summary", "STRICT MODE: SUMMARIZER (concise, faithful).", 5,
     {"NO HALLUCINATION:", "LANGUAGE LOCK:", "LOCKED TOKENS (MUST KEEP VERBATIM IF THEY APPEAR):", "SUMMARY RULES:",
      "STRUCTURE:"}},
    {"translate", "translation", "STRICT MODE: TRANSLATOR (faithful, format-preserving).", 6,
     {"NO HALLUCINATION:", "MUST PRESERVE EXACTLY (verbatim; do not change or move):",
      "NORMALIZATION (pre-translation):", "LANGUAGE RULE:", "TRANSLATION QUALITY:"}},
    {"shorten", "shortened", "STRICT MODE: SHORTENER (concise rewrite; not a full summary).", 5,
     {"NO HALLUCINATION:", "LANGUAGE LOCK:", "BOUNDARY:", "SHORTENING RULES:"}},
    {"expand", "expanded", "STRICT MODE: EXPANDER (clarify without inventing).", 6,
     {"NO HALLUCINATION:", "LANGUAGE LOCK:", "BOUNDARY:", "EXPANSION RULES:", "PARAGRAPH STRUCTURE:"}},
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts non-overlapping matches: each search resumes after the end of the last match, so "aa" in
// "aaaa" counts 2, not 3.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// For every row, the prompt must start with its title and the contract heading. It must show the
// key's JSON form and the empty-key fallback, the shared and command-specific headings, and
// exactly the stated number of examples.
TEST(CommandPrompts, EveryCommandHoldsItsTitleContractSectionsAndNumberedExamples) {
  for (const Command& c : kCommands) {
    const prompts::CommandPrompt* entry = prompts::get_prompt(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    const std::string text = entry->system_prompt;
    const std::string key = entry->output_key;
    EXPECT_EQ(key, c.key);
    // rfind from position 0 returns 0 only when the text begins with the title, a blank line and
    // the contract heading; anywhere else it yields npos.
    EXPECT_EQ(text.rfind(std::string(c.title) + "\n\nABSOLUTE OUTPUT CONTRACT (MANDATORY):\n", 0), 0u) << c.name;
    EXPECT_TRUE(has(text, "{\"" + key + "\":\"...\"}")) << c.name;
    EXPECT_TRUE(has(text, "If you cannot comply perfectly, output EXACTLY: {\"" + key + "\":\"\"}")) << c.name;
    for (const char* heading : {"\nNON-ASSISTANT RULE:\n", "\nEMPTY INPUT:\n"}) {
      EXPECT_TRUE(has(text, heading)) << c.name << heading;
    }
    // Each heading is wrapped in newlines, so it must fill a whole line; a heading embedded
    // mid-sentence would not pass.
    for (const char* heading : c.headings) EXPECT_TRUE(has(text, "\n" + std::string(heading) + "\n")) << c.name << heading;
    EXPECT_TRUE(has(text, "\n" + kBanner + "\nEXAMPLES\n" + kBanner + "\n")) << c.name;
    // The numbering must run 1..n with nothing beyond it. For clean (6 examples), EX1 to EX6 must
    // appear and EX7 must not. The separator is an em dash, not a hyphen.
    for (int n = 1; n <= c.examples; ++n) EXPECT_TRUE(has(text, "\nEX" + std::to_string(n) + " — ")) << c.name << n;
    EXPECT_FALSE(has(text, "\nEX" + std::to_string(c.examples + 1) + " — ")) << c.name;
    // An INPUT line and a keyed OUTPUT line per example, counted against the same number, so an
    // extra unnumbered example also fails.
    EXPECT_EQ(count_of(text, "\nINPUT: \""), static_cast<std::size_t>(c.examples)) << c.name;
    EXPECT_EQ(count_of(text, "\nOUTPUT: {\"" + key + "\":\""), static_cast<std::size_t>(c.examples)) << c.name;
    EXPECT_TRUE(has(text, "\nEDGE RULE:\n- ")) << c.name;
    EXPECT_EQ(has(text, "{target_language}"), std::string(c.name) == "translate") << c.name;
  }
  EXPECT_EQ(prompts::get_prompt("Clean"), nullptr);
  EXPECT_EQ(prompts::get_prompt("main_points"), nullptr);
}

// Examples may name addresses only under the reserved example domain and
// no web address at all.
TEST(CommandPrompts, ExamplesNameNoRealAddressOrHost) {
  for (const Command& c : kCommands) {
    const std::string text = prompts::get_prompt(c.name)->system_prompt;
    // Each '@' must open "@example.com"; compare returns nonzero when fewer than 12 characters
    // remain, so a trailing '@' fails too.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
      EXPECT_EQ(text.compare(at, 12, "@example.com"), 0) << c.name << ": " << text.substr(at, 30);
    }
    EXPECT_FALSE(has(text, "http")) << c.name;
    EXPECT_FALSE(has(text, "www.")) << c.name;
  }
}

// The feature trims and ignores case before looking up a name. It maps main_points to summarize,
// Explain to the clean prompt and unknown names to an empty string. build_prompt_and_key also
// accepts an output key ("expanded") as a name and returns two empty strings for an unknown one.
TEST(CommandPrompts, NamesAreNormalisedBeforeTheTableIsAsked) {
  const std::string translate = prompts::build_translate_prompt("es");
  const std::string summarize = prompts::build_summarize_prompt("medium", false);
  EXPECT_EQ(Feature::build_system_prompt(" TRANSLATE ", "es", "medium", false), translate);
  EXPECT_EQ(Feature::build_system_prompt("main_points", "es", "medium", false), summarize);
  EXPECT_EQ(Feature::build_system_prompt("Explain", "es", "medium", false), prompts::CLEAN.system_prompt);
  EXPECT_EQ(Feature::build_system_prompt("frobnicate", "es", "medium", false), "");

  EXPECT_EQ(Feature::build_prompt_and_key(" Main_Points", "es", "medium", false),
            std::make_pair(summarize, std::string("summary")));
  EXPECT_EQ(Feature::build_prompt_and_key("expanded", "es", "medium", false),
            std::make_pair(std::string(prompts::EXPAND.system_prompt), std::string("expanded")));
  EXPECT_EQ(Feature::build_prompt_and_key("frobnicate", "es", "medium", false), std::make_pair(std::string(), std::string()));
}

TEST(CommandPrompts, TheTranslationTargetIsNamedFiveTimes) {
  const std::string german = prompts::build_translate_prompt("de");
  EXPECT_EQ(count_of(german, "German"), 5u);
  EXPECT_FALSE(has(german, "{target_language}"));
  EXPECT_TRUE(has(german, "\n- Translate INPUT TEXT into German.\n"));

  // A code outside the table is used as given, case and all.
  EXPECT_EQ(count_of(prompts::build_translate_prompt("xx"), "into xx"), 2u);
  // An unknown code keeps its case: "ES" is not looked up as "es".
  EXPECT_TRUE(has(prompts::build_translate_prompt("ES"), "\n- Translate INPUT TEXT into ES.\n"));
  // A code that reads like the placeholder is inserted, not expanded again.
  EXPECT_EQ(count_of(prompts::build_translate_prompt("{target_language}"), "{target_language}"), 5u);

  struct Language {
    const char* code;
    const char* name;
  };
  for (const Language& l : {Language{"en", "English"}, Language{"no", "Norwegian"}, Language{"he", "Hebrew"},
                            Language{"ms", "Malay"}, Language{"gl", "Galician"}}) {
    ASSERT_NE(prompts::language_name(l.code), nullptr) << l.code;
    EXPECT_STREQ(prompts::language_name(l.code), l.name);
  }
  for (const char* unknown : {"EN", "pt-BR", "", "zz"}) EXPECT_EQ(prompts::language_name(unknown), nullptr) << unknown;
}

// The length block is appended after the base prompt. An empty or unrecognised length ("epic")
// falls back to medium, 3-4 sentences, while short gives 1-2 and detailed 5-7. With the
// explanation flag set, an EXPLANATION block follows the length block.
TEST(CommandPrompts, TheSummaryLengthBlockEndsTheSummarizePrompt) {
  const std::string base = prompts::SUMMARIZE.system_prompt;
  const std::string medium = base + "\n\nSUMMARY LENGTH:\n- Target 3-4 sentences.\n";
  EXPECT_EQ(prompts::build_summarize_prompt("", false), medium);
  EXPECT_EQ(prompts::build_summarize_prompt("epic", false), medium);
  EXPECT_EQ(prompts::build_summarize_prompt("short", false), base + "\n\nSUMMARY LENGTH:\n- Target 1-2 sentences.\n");
  EXPECT_EQ(prompts::build_summarize_prompt("detailed", false), base + "\n\nSUMMARY LENGTH:\n- Target 5-7 sentences.\n");
  EXPECT_EQ(prompts::build_summarize_prompt("medium", true),
            medium +
                "\nEXPLANATION:\n- After the summary, add a short \"Explanation:\" paragraph that explains why the key "
                "points matter.\n- Do NOT add new facts; use only information implied by the input.\n");
}

// The lambda fills the context's remaining fields with fixed values, so only the app name, window
// title and command name vary. Tab, CR and LF each become one space, so "Draft\tto\r\nteam" gives
// "Draft to  team". An empty field is left out, and when both are empty, or there is no context,
// the suffix is empty.
TEST(CommandPrompts, TheExecutionContextIsOneLineEachCutOnCharacterBoundaries) {
  const auto suffix = [](const std::string& name, const std::string& app, const std::string& title) {
    return Feature::build_context_prompt_suffix(name, Feature::ExecutionContext{app, title, "macos", true, "replace"});
  };
  const std::string rules = "- Treat context as formatting hints only.\n- Never add facts or assumptions based on context.\n";
  EXPECT_EQ(suffix("clean", "mail", "Draft\tto\r\nteam"),
            "\n\nEXECUTION CONTEXT:\n- app_name: mail\n- window_title: Draft to  team\n" + rules);
  EXPECT_EQ(suffix("clean", "", "Inbox"), "\n\nEXECUTION CONTEXT:\n- window_title: Inbox\n" + rules);
  EXPECT_EQ(suffix("clean", "", ""), "");
  EXPECT_EQ(Feature::build_context_prompt_suffix("clean", std::nullopt), "");

  // App names are cut to 96 bytes: 120 'a' keep 96.
  EXPECT_TRUE(has(suffix("clean", std::string(120, 'a'), ""), "- app_name: " + std::string(96, 'a') + "\n"));
  // 95 bytes and a two-byte character: the character is left out whole.
  EXPECT_TRUE(has(suffix("clean", std::string(95, 'a') + "\xC3\xA9" + "z", ""), "- app_name: " + std::string(95, 'a') + "\n"));
  // 178 bytes and a four-byte character across the 180-byte mark.
  EXPECT_TRUE(has(suffix("clean", "", std::string(178, 'b') + "\xF0\x9F\x98\x80"),
                  "- window_title: " + std::string(178, 'b') + "\n"));
  // Window titles are cut at 180 bytes without splitting a character. 176 bytes plus a four-byte
  // character is exactly 180 and is kept. With 178 bytes the character would end at 182, so it is
  // dropped whole.
  EXPECT_TRUE(has(suffix("clean", "", std::string(176, 'b') + "\xF0\x9F\x98\x80"),
                  "- window_title: " + std::string(176, 'b') + "\xF0\x9F\x98\x80\n"));
}

// The list hint is added only for "organize" spelled exactly; "Organize" gets none, unlike the
// case-blind name lookup. Among the apps, names that begin with an editor's name match with case
// ignored ("TextEdit Pro", "notepad++.exe", "NVIM"). "gvim-extra" only contains vim further in and
// gets no hint.
TEST(CommandPrompts, OrganizeInAPlainTextEditorGetsTheListHint) {
  struct Case {
    const char* name;
    const char* app;
    bool hint;
  };
  const Case cases[] = {
      {"organize", "textedit", true},  {"organize", "TextEdit Pro", true}, {"organize", "notepad++.exe", true},
      {"organize", "wordpad", true},   {"organize", "vim", true},          {"organize", "NVIM", true},
      {"organize", "gvim-extra", false}, {"organize", "mail", false},      {"clean", "textedit", false},
      {"Organize", "textedit", false},
  };
  for (const Case& c : cases) {
    const std::string text =
        Feature::build_context_prompt_suffix(c.name, Feature::ExecutionContext{c.app, "", "macos", true, "replace"});
    EXPECT_EQ(has(text, "- Plain-text editor context detected: prefer bullet/numbered list formatting when list intent "
                        "is present.\n- Keep plain ASCII-friendly formatting (no markdown fences, no tables).\n"),
              c.hint)
        << c.name << " in " << c.app;
  }
}

}  // namespace
