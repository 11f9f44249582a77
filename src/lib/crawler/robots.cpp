#include "lib/crawler/robots.h"

namespace lk::crawler {

Result<std::vector<CrawlRobotsRule>> parse_custom_robots_rules(const std::optional<std::vector<std::string>>&) {
    return std::vector<CrawlRobotsRule>{};
}

RobotsTxt parse_robots_txt(std::string_view) { return {}; }

bool robots_pattern_matches(std::string_view, std::string_view) { return false; }

bool robots_allows(std::string_view, const std::vector<CrawlRobotsRule>&, const std::vector<CrawlRobotsRule>&) {
    return true;
}

RobotsRuleSet::RobotsRuleSet(const std::vector<CrawlRobotsRule>&) {}

std::optional<bool> RobotsRuleSet::best_match(std::string_view) const { return std::nullopt; }

bool CrawlRobots::allows(std::string_view) const { return true; }

std::string robots_origin(const url::Url& start_url) {
    return std::string(start_url.scheme()) + "://" + std::string(start_url.host());
}

Result<CrawlRobots> run_robots_phase(const url::Url& start_url, const std::optional<std::vector<std::string>>&,
                                     const http::Client&) {
    CrawlRobots robots;
    robots.sitemap_candidates.push_back(robots_origin(start_url) + "/sitemap.xml");
    return robots;
}

}  // namespace lk::crawler
