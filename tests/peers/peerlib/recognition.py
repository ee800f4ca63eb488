"""Speech recognition of 16-bit LE mono 16 kHz PCM with pocketsphinx, over a
grammar of exactly the phrases a test expects, spoken one after another.

pocketsphinx's open-vocabulary model gets synthesised speech mostly wrong;
a grammar of the expected phrases recognises it reliably and still rejects
what is none of them (silence, other words give no text at all).

The grammar is built from the phrases' words (lower-cased, punctuation
dropped); every word must be in the pronouncing dictionary. A recognised
word sequence comes back with the whole phrases it begins with in their own
spelling ("Dear team," + "the build is green."), and the words after them
(an unfinished phrase, in a partial result) as recognised, in lower case.
"""

import re

_WORD = re.compile(r"[a-z0-9']+")


def words_of(text):
    return _WORD.findall(text.lower())


class GrammarError(Exception):
    pass


class PhraseGrammar:
    """An immutable set of phrases; `version` grows with every new set."""

    _versions = 0

    def __init__(self, phrases):
        PhraseGrammar._versions += 1
        self.version = PhraseGrammar._versions
        self.phrases = [str(p) for p in phrases]
        self.words = [words_of(p) for p in self.phrases]
        for phrase, words in zip(self.phrases, self.words):
            if not words:
                raise GrammarError(f"phrase {phrase!r} has no words")

    def jsgf(self):
        alternatives = " | ".join(" ".join(words) for words in dict.fromkeys(tuple(w) for w in self.words))
        return f"#JSGF V1.0;\ngrammar phrases;\npublic <speech> = ( {alternatives} )+;\n"

    def spelled(self, hypothesis):
        """A recognised word sequence with each whole phrase it begins with
        in the phrase's own spelling; the words after them as recognised."""
        heard = hypothesis.split()
        by_length = sorted(zip(self.phrases, self.words), key=lambda p: -len(p[1]))
        spelled = []
        at = 0
        while at < len(heard):
            # Longest phrase first, so that a phrase that begins another
            # does not cut it short.
            match = next((p for p in by_length if heard[at : at + len(p[1])] == p[1]), None)
            if match is None:
                break
            spelled.append(match[0])
            at += len(match[1])
        return " ".join(spelled + heard[at:])


class Recognizer:
    """One stream's decoder: audio in, the current hypothesis out; commit()
    ends the utterance and gives its final text. Without a grammar nothing is
    recognised (every text is empty)."""

    _module = None

    def __init__(self):
        self._decoder = None
        self._grammar_version = None
        self._grammar = None
        self._in_utterance = False
        self._last_partial = ""

    @classmethod
    def _pocketsphinx(cls):
        if cls._module is None:
            import pocketsphinx  # Debian's python3-pocketsphinx; only this stand-in needs it

            cls._module = pocketsphinx
        return cls._module

    _dictionary = None  # a decoder kept for looking words up

    @classmethod
    def check(cls, grammar):
        """Raises GrammarError naming the words the dictionary lacks."""
        if cls._dictionary is None:
            cls._dictionary = cls._new_decoder()
        decoder = cls._dictionary
        missing = sorted({w for words in grammar.words for w in words if decoder.lookup_word(w) is None})
        if missing:
            raise GrammarError("not in the pronouncing dictionary: " + ", ".join(missing))

    @classmethod
    def _new_decoder(cls):
        ps = cls._pocketsphinx()
        model = ps.get_model_path()
        config = ps.Decoder.default_config()
        config.set_string("-hmm", model + "/en-us")
        config.set_string("-dict", model + "/cmudict-en-us.dict")
        config.set_string("-logfn", "/dev/null")
        return ps.Decoder(config)

    def _start(self, grammar):
        self._grammar = grammar
        if grammar is None:
            return
        if self._decoder is None:
            self._decoder = self._new_decoder()
        if self._grammar_version != grammar.version:
            name = f"phrases{grammar.version}"
            self._decoder.set_jsgf_string(name, grammar.jsgf())
            self._decoder.set_search(name)
            self._grammar_version = grammar.version
        self._decoder.start_utt()
        self._in_utterance = True
        self._last_partial = ""

    def feed(self, pcm, grammar):
        """Decodes more audio; the new partial text when it changed, else None."""
        if not self._in_utterance:
            self._start(grammar)
        if self._grammar is None or not pcm:
            return None
        self._decoder.process_raw(pcm, False, False)
        hypothesis = self._decoder.hyp()
        text = self._grammar.spelled(hypothesis.hypstr) if hypothesis is not None else ""
        if text == self._last_partial:
            return None
        self._last_partial = text
        return text or None

    def commit(self):
        """Ends the utterance; its final text ("" when nothing was recognised)."""
        if not self._in_utterance:
            return ""
        self._in_utterance = False
        if self._grammar is None:
            return ""
        self._decoder.end_utt()
        hypothesis = self._decoder.hyp()
        return self._grammar.spelled(hypothesis.hypstr) if hypothesis is not None else ""
