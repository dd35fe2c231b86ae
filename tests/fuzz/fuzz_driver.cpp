// Replays a corpus folder through LLVMFuzzerTestOneInput, then mutates its entries for a few seconds
// (byte flips, insertions, deletions, splices). A crash, a sanitizer report or a failed check ends the
// process; a clean run prints what was tried.
//
//     fuzz_xxx CORPUS_DIR [SECONDS]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Defined by the fuzz target that is linked with this driver.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The return value is ignored, because a failed check inside the target aborts the process.
void run(const std::string& input) { LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()); }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [SECONDS]\n", argv[0]);
        return 2;
    }
    // Defaults to 3 s. atof gives 0 for a non-number, which leaves only the corpus replay.
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    // Seeding with the empty input means the corpus is never empty and the empty input is always
    // tried.
    std::vector<std::string> corpus{""};
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const auto& c : corpus) run(c);

    // A run repeats only with the same corpus, read in the same directory order.
    std::mt19937_64 rng(0x05717140); // fixed: a failure reproduces
    // Returns a value from 0 to n-1, and 0 when n is 0, so an empty string still has an insertion
    // point.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    // XML and address fragments, plus a few non-ASCII byte sequences.
    static const char* kTokens[] = {"<", ">", "</", "\"", "token=\"", "<tt:Name>", "</tt:Name>", "Service", "Profiles",
                                    "XAddr", "/name/", "%20", "_", "rtsp://", "http://", "\xC3\xA8", "\xE2\x80\x83",
                                    "\xFF", "(?", "\\", "&amp;", "@", ":", "/"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string s = corpus[pick(corpus.size())];
        // Between 1 and 6 edits per run.
        for (int edits = 1 + static_cast<int>(pick(6)); edits > 0; --edits) {
            switch (pick(5)) {
            case 0:
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
                break;
            case 1: s.insert(pick(s.size() + 1), kTokens[pick(std::size(kTokens))]); break;
            case 2:
                // erase clamps the count, so up to 16 bytes are removed without running past the
                // end.
                if (!s.empty()) s.erase(pick(s.size()), 1 + pick(16));
                break;
            case 3: {
                const auto& other = corpus[pick(corpus.size())];
                auto from = pick(other.size() + 1);
                // Splices in a slice of a random entry; `from` may equal its size, which inserts
                // nothing.
                s.insert(pick(s.size() + 1), other.substr(from, pick(other.size() - from + 1)));
                break;
            }
            // Inserts a run of 1 to 64 copies of one token's first byte.
            default: s.insert(pick(s.size() + 1), std::string(1 + pick(64), kTokens[pick(std::size(kTokens))][0]));
            }
        }
        run(s);
        ++runs;
    }
    // The corpus count includes the seeded empty entry.
    std::printf("%zu corpus entries, %zu mutated runs\n", corpus.size(), runs);
    return 0;
}
