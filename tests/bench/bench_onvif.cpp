// Extraction on a 1 MiB GetProfiles reply and on 10 MiB replies built to make the patterns work hard,
// and the wall time of `ostrivo info` / `ostrivo resolve` against the simulator with their request
// counts.
#include "onvif/extract.h"
#include "onvif/metadata.h"
#include "support/camera_sim.h"
#include "support/process.h"

#include <benchmark/benchmark.h>

#include <format>
#include <functional>

namespace {

using namespace ostrivo;
using namespace ostrivo::onvif;

constexpr std::size_t kTenMiB = 10 * 1024 * 1024;

// Appends whole numbered profile blocks until the size reaches target_bytes, so the reply
// overshoots the target by up to one block plus the closing tags. Each block carries its index i
// in its tokens and names, so no two profiles are identical.
std::string profiles_reply(std::size_t target_bytes) {
    std::string reply = "<?xml version=\"1.0\"?>\n<env:Envelope>\n <env:Body>\n  <trt:GetProfilesResponse>\n";
    for (int i = 0; reply.size() < target_bytes; ++i) {
        reply += std::format(
            "   <trt:Profiles token=\"Profile_{0}\" fixed=\"true\">\n    <tt:Name>Stream {0}</tt:Name>\n"
            "    <tt:VideoSourceConfiguration token=\"VSC\">\n     <tt:Name>VideoSource</tt:Name>\n"
            "     <tt:UseCount>2</tt:UseCount>\n     <tt:SourceToken>VS</tt:SourceToken>\n"
            "     <tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>\n    </tt:VideoSourceConfiguration>\n"
            "    <tt:VideoEncoderConfiguration token=\"VEC_{0}\">\n     <tt:Name>Encoder {0}</tt:Name>\n"
            "     <tt:UseCount>1</tt:UseCount>\n     <tt:Encoding>H264</tt:Encoding>\n"
            "     <tt:Resolution>\n      <tt:Width>1920</tt:Width>\n      <tt:Height>1080</tt:Height>\n"
            "     </tt:Resolution>\n     <tt:Quality>5</tt:Quality>\n     <tt:RateControl>\n"
            "      <tt:FrameRateLimit>25</tt:FrameRateLimit>\n      <tt:EncodingInterval>1</tt:EncodingInterval>\n"
            "      <tt:BitrateLimit>4096</tt:BitrateLimit>\n     </tt:RateControl>\n"
            "     <tt:H264>\n      <tt:GovLength>50</tt:GovLength>\n      <tt:H264Profile>Main</tt:H264Profile>\n"
            "     </tt:H264>\n     <tt:Multicast>\n      <tt:Address>\n       <tt:Type>IPv4</tt:Type>\n"
            "       <tt:IPv4Address>0.0.0.0</tt:IPv4Address>\n      </tt:Address>\n      <tt:Port>0</tt:Port>\n"
            "      <tt:TTL>0</tt:TTL>\n      <tt:AutoStart>false</tt:AutoStart>\n     </tt:Multicast>\n"
            "     <tt:SessionTimeout>PT60S</tt:SessionTimeout>\n    </tt:VideoEncoderConfiguration>\n"
            "   </trt:Profiles>\n",
            i);
    }
    return reply + "  </trt:GetProfilesResponse>\n </env:Body>\n</env:Envelope>\n";
}

// Appends only whole copies of piece that still fit, so the result never exceeds bytes. For
// example, a 13-byte piece with bytes = 30 gives two copies, 26 bytes. The reserve covers the
// largest possible result, so the loop never reallocates.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

// What collect_metadata does with a GetProfiles reply.
void BM_ProfilesDetails_1MiB(benchmark::State& state) {
    // Static, so the reply is built once, outside the timed loop, and shared by every run of this
    // benchmark.
    static const std::string reply = profiles_reply(1024 * 1024);
    std::size_t n = 0;
    for (auto _ : state) {
        // Reset on each pass so the counter reports the profiles found in one pass, not a running
        // total.
        n = 0;
        for (const auto& m : patterns::profiles().find_all(reply)) {
            auto body = m.group(2);
            // Six tag lookups on the second capture group of each profile match stand in for the
            // per-profile work.
            for (const char* tag : {"Width", "Height", "Name", "Encoding", "FrameRateLimit", "BitrateLimit"})
                benchmark::DoNotOptimize(extract_tag(body, tag));
            ++n;
        }
    }
    state.counters["profiles"] = static_cast<double>(n);
    // Multiplying by iterations lets the library report throughput as reply bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ProfilesDetails_1MiB)->Unit(benchmark::kMillisecond);

// What get_profiles does: tokens and names only.
void BM_ProfilesNames_1MiB(benchmark::State& state) {
    static const std::string reply = profiles_reply(1024 * 1024);
    for (auto _ : state) {
        for (const auto& m : patterns::profiles().find_all(reply))
            benchmark::DoNotOptimize(first_capture(m.group(2), patterns::name()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ProfilesNames_1MiB)->Unit(benchmark::kMillisecond);

// One input: the label shown in the report, the reply text, and a reader that returns a match
// count, or 1/0 for found/not found.
struct Hostile {
    const char* name;
    std::string reply;
    std::function<std::size_t(std::string_view)> read;
};

// Built lazily on first use and kept for the process. The ten entries are indexed 0 to 9 by
// DenseRange at the BENCHMARK line below, so adding an entry needs that range widened.
const std::vector<Hostile>& hostile_replies() {
    static const std::vector<Hostile> all = [] {
        std::vector<Hostile> v;
        // Takes a pattern accessor and returns a reader that counts every match find_all yields.
        auto all_matches = [](const Regex& (*p)()) {
            return [p](std::string_view r) { return p().find_all(r).size(); };
        };
        v.push_back({"unclosed <Service", repeated("<tds:Service>", kTenMiB), all_matches(patterns::service)});
        v.push_back({"unclosed <Profiles token", repeated("<trt:Profiles token=\"x\">", kTenMiB),
                     all_matches(patterns::profiles)});
        v.push_back({"unclosed <Preset token", repeated("<tptz:Preset token=\"x\">", kTenMiB),
                     all_matches(patterns::preset)});
        v.push_back({"repeated <Model openings", repeated("<tt:Model>", kTenMiB),
                     [](std::string_view r) { return extract_tag(r, "Model") ? 1u : 0u; }});
        v.push_back({"<Media then no XAddr", "<tt:Media>" + repeated("<tt:XAddr>x", kTenMiB - 20),
                     [](std::string_view r) { return first_capture(r, patterns::media_xaddr()) ? 1u : 0u; }});
        v.push_back({"<Uri rtsp:// never closed", repeated("<tt:Uri> rtsp://", kTenMiB),
                     [](std::string_view r) { return first_capture(r, patterns::rtsp_uri()) ? 1u : 0u; }});
        v.push_back({"Service with one huge body", "<Service>" + std::string(kTenMiB - 40, 'x') + "</Service>",
                     all_matches(patterns::service)});
        // The closings are one byte longer, so there are fewer of them. 5 MiB / 8 gives 655360
        // openings, while 5 MiB / 9 gives 582542 closings.
        v.push_back({"deep nesting, closed", repeated("<a:Name>", kTenMiB / 2) + repeated("</a:Name>", kTenMiB / 2),
                     [](std::string_view r) { return extract_tag(r, "Name") ? 1u : 0u; }});
        v.push_back({"ScopeItem openings", repeated("<tt:ScopeItem>", kTenMiB), all_matches(patterns::scope_item)});
        // Still quadratic: start tags without ">" before one closing tag at the end (each opening's
        // [^>]* runs to that end). Measured at 256 KiB only.
        v.push_back({"'>'-less <Service openings + one closing (256 KiB)",
                     repeated("<tds:Service ", 256 * 1024) + "</tds:Service>", all_matches(patterns::service)});
        return v;
    }();
    return all;
}

void BM_Hostile_10MiB(benchmark::State& state) {
    // state.range(0) is the index into hostile_replies, from 0 to 9.
    const auto& h = hostile_replies()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(h.name);
    std::size_t found = 0;
    // Overwritten on each pass. With Iterations(1) there is only one pass, so the counter shows
    // that pass's result.
    for (auto _ : state) found = h.read(h.reply);
    state.counters["matches"] = static_cast<double>(found);
}
// One iteration per input keeps the slow, quadratic cases from being repeated.
BENCHMARK(BM_Hostile_10MiB)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->Iterations(1);

// The commands as a user runs them, against the simulator on loopback.
void run_command(benchmark::State& state, const char* command) {
    // One simulator serves every iteration of a benchmark, so its request log has to be cleared
    // between runs.
    test::CameraSimulator camera(test::scenario_named("ptz"));
    std::size_t requests = 0;
    for (auto _ : state) {
        // Clearing first means the operations counted below belong to this run only.
        camera.clear_requests();
        auto r = test::run_ostrivo({command, "127.0.0.1", std::to_string(camera.port()), "admin", "secret"});
        // A non-zero exit marks the benchmark as failed, with the child's standard error as the
        // message.
        if (r.status != 0) state.SkipWithError(r.err.c_str());
        // Read after each run, so the counter reports the request count of the last run.
        requests = camera.operations().size();
    }
    state.counters["soap_requests"] = static_cast<double>(requests);
}
void BM_CommandInfo(benchmark::State& state) { run_command(state, "info"); }
void BM_CommandResolve(benchmark::State& state) { run_command(state, "resolve"); }
void BM_CommandMeta(benchmark::State& state) { run_command(state, "meta"); }
// Nine runs per repetition and three repetitions. Only the mean, median and spread across the
// repetitions are reported.
BENCHMARK(BM_CommandInfo)->Unit(benchmark::kMillisecond)->Iterations(9)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_CommandResolve)->Unit(benchmark::kMillisecond)->Iterations(9)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_CommandMeta)->Unit(benchmark::kMillisecond)->Iterations(9)->Repetitions(3)->ReportAggregatesOnly();

} // namespace

// The library supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
