// Parse and serialise throughput over generated corpora of 100,000 URLs each. Items per second
// is URLs per second on one core (the benchmark runs single-threaded).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace {

constexpr size_t kCorpusSize = 100000;

// A small generator whose sequence depends only on the seed, so a corpus is the same on each run
// and platform with the same size_t width.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        // A linear congruential step; the unsigned arithmetic wraps modulo 2^64, which is
        // intended.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat with short periods, so the top 31 bits are
        // returned instead.
        return static_cast<uint32_t>(state_ >> 33);
    }
    // `n` must not be zero. The result lies in 0 to n - 1.
    size_t below(size_t n) { return next() % n; }
    // The array length is deduced from the argument, so the lists below can grow without a count
    // to update.
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    uint64_t state_;
};

// The mixed-case host and the one with a port make the parser lower-case a host and read a port as
// well.
const char* const kHosts[] = {"www.example.com", "shop.example.co.uk", "blog.example.org",
                              "cdn.static-example.net", "example.com", "news.example.de",
                              "m.example.fr", "api.example.io", "WWW.Example.COM",
                              "docs.example.com:8443"};
const char* const kIdnHosts[] = {"bücher.example", "münchen.example.de", "例え.example.jp",
                                 "пример.example", "café.example.fr", "ελληνικά.example"};
const char* const kWords[] = {"products", "category", "shoes", "summer-sale", "about", "contact",
                              "blog", "2024", "how-to-choose", "index.html", "page.php", "en",
                              "search", "item", "a%20b", "img", "logo.png", "reviews"};
const char* const kParams[] = {"utm_source=news", "page=2", "sort=price", "q=running+shoes",
                               "id=12345", "ref=home", "lang=en", "color=red&size=42",
                               "session=abcdef0123456789", "filter=a%2Cb"};

// One to four segments, and a closing slash on about a quarter of the paths.
std::string path(Random& r) {
    std::string out;
    size_t segments = 1 + r.below(4);
    for (size_t i = 0; i < segments; ++i) {
        out += '/';
        out += r.pick(kWords);
    }
    if (r.below(4) == 0) out += '/';
    return out;
}

void tail(Random& r, std::string& out) {
    // Half of the URLs get a query, and half of those a second parameter, so about a quarter carry
    // two.
    if (r.below(2) == 0) {
        out += '?';
        out += r.pick(kParams);
        if (r.below(2) == 0) {
            out += '&';
            out += r.pick(kParams);
        }
    }
    if (r.below(8) == 0) out += "#section-2";
}

std::string absolute(Random& r, bool ascii_only) {
    std::string out = r.below(3) == 0 ? "http://" : "https://";
    // The short circuit means an ASCII-only corpus makes no draw for the host kind. Swapping the
    // two tests would shift the sequence and produce a different corpus.
    out += ascii_only || r.below(20) != 0 ? r.pick(kHosts) : r.pick(kIdnHosts);
    out += path(r);
    tail(r, out);
    return out;
}

std::string relative(Random& r) {
    std::string out;
    // Covers the forms a link can take: an absolute path, a parent step, a bare name, a host
    // without a scheme, and nothing before the query or fragment.
    switch (r.below(5)) {
        case 0: out = path(r); break;
        case 1: out = std::string("../") + r.pick(kWords); break;
        case 2: out = std::string(r.pick(kWords)); break;
        case 3: out = std::string("//") + r.pick(kHosts) + path(r); break;
        default: out = ""; break;
    }
    tail(r, out);
    // The default case leaves an empty string when `tail` adds nothing; a query-only link takes
    // its place, so no input is empty.
    if (out.empty()) out = "?page=3";
    return out;
}

// The two vectors run in parallel: `relative[i]` tells whether `inputs[i]` needs the base URL.
struct Corpus {
    std::vector<std::string> inputs;
    std::vector<bool> relative;
};

Corpus make_corpus(bool ascii_only, bool mixed) {
    // Both ASCII benchmarks use seed 7 and so measure identical inputs, which leaves the copied
    // serialisation as the difference between them.
    Random r(ascii_only ? 7 : 11);
    Corpus c;
    for (size_t i = 0; i < kCorpusSize; ++i) {
        bool rel = mixed && r.below(2) == 0;
        c.inputs.push_back(rel ? relative(r) : absolute(r, ascii_only));
        c.relative.push_back(rel);
    }
    return c;
}

void run(benchmark::State& state, const Corpus& corpus, bool copy_href) {
    auto base = lk::url::parse("https://www.example.com/dir/sub/page.html?x=1");
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < corpus.inputs.size(); ++i) {
            // Only relative inputs get the base; absolute ones are parsed with a null pointer. The
            // result is used directly, so a host or word added to the lists must still form a URL
            // that parses.
            auto url = lk::url::parse(corpus.inputs[i], corpus.relative[i] ? &*base : nullptr);
            if (copy_href) {
                // The copy gives the string storage of its own, so its cost is included; the other
                // branch only looks at the serialisation inside `url`.
                std::string href(url->href());
                benchmark::DoNotOptimize(href.data());
                bytes += href.size();
            } else {
                benchmark::DoNotOptimize(url->href().data());
                bytes += url->href().size();
            }
        }
    }
    // An item is one URL, so ten iterations over the corpus count as 1,000,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.inputs.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The bar: plain ASCII http(s) URLs, parsed and serialised.
void BM_AsciiHttpParseSerialise(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static corpus is built on the first call only.
    static const Corpus corpus = make_corpus(true, false);
    run(state, corpus, false);
}
BENCHMARK(BM_AsciiHttpParseSerialise)->Unit(benchmark::kMillisecond);

// The same with the serialisation copied out into a string of its own.
void BM_AsciiHttpParseCopyHref(benchmark::State& state) {
    static const Corpus corpus = make_corpus(true, false);
    run(state, corpus, true);
}
BENCHMARK(BM_AsciiHttpParseCopyHref)->Unit(benchmark::kMillisecond);

// Half relative (resolved against a page URL), 1 in 20 absolute hosts internationalised.
void BM_MixedParseSerialise(benchmark::State& state) {
    static const Corpus corpus = make_corpus(false, true);
    run(state, corpus, false);
}
BENCHMARK(BM_MixedParseSerialise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
