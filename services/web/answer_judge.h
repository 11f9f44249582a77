#pragma once
// Reads an assistant's answer for the brands it names and the tone in which it names the
// user's own. Answers come from outside, so every pass is linear in the answer's length.

#include <string>
#include <string_view>
#include <vector>

namespace lk::web {

struct AnswerJudgement {
    bool mentioned = false;
    // Each competitor brand the answer names, once, in the order the prompt lists them.
    std::vector<std::string> competitor_mentions;
    // "positive", "negative" or "neutral" for the sentences naming the brand; "not mentioned".
    std::string sentiment;
};

// The word-list rule `judge_answer` applies, as the answer record names it.
inline constexpr std::string_view kSentimentMethod = "lexicon";

// True when `term` occurs in `text` without regard to ASCII case, not inside a longer word.
bool names(std::string_view text, std::string_view term);

// A cited address counts too: one on `own_domain` (or below it) is a mention of the brand, one
// whose host has a label spelling a competitor's name (letters and digits only, "Northwind SEO"
// in northwindseo.com) a mention of that competitor.
AnswerJudgement judge_answer(std::string_view answer, const std::vector<std::string>& brand_terms,
                             const std::vector<std::string>& competitors,
                             const std::vector<std::string>& citations = {}, std::string_view own_domain = {});

// The host of a domain or address, lower-cased, without "www." ("" when there is none).
std::string own_host(std::string_view domain);

// The names a project goes by: its name and its domain's host without "www.".
std::vector<std::string> brand_terms(std::string_view name, std::string_view domain);

}  // namespace lk::web
