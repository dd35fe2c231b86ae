// The reply pattern table: prefixes, pretty-printing, trimming, entities and the quirks of each row.
#include "onvif/extract.h"

#include <gtest/gtest.h>

#include <thread>

namespace ostrivo::onvif {
namespace {

struct TagCase {
    const char* reply;
    const char* tag;
    std::optional<std::string> value;
};
// extract_tag reads the first element whose name ends in the word, with any prefix, trimmed.
class ExtractTag : public testing::TestWithParam<TagCase> {};
TEST_P(ExtractTag, Reads) { EXPECT_EQ(extract_tag(GetParam().reply, GetParam().tag), GetParam().value) << GetParam().reply; }
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractTag,
    testing::Values(TagCase{"<tds:Model>  X100 \n</tds:Model>", "Model", "X100"},
                    TagCase{"<tds:Model>\n    X100\n  </tds:Model>", "Model", "X100"},
                    TagCase{"<Model>X100</Model>", "Model", "X100"},
                    TagCase{"<a:b:Model attr=\"1\">X100</c:Model>", "Model", "X100"},
                    TagCase{"<tt:Manufacturer></tt:Manufacturer>", "Manufacturer", std::nullopt},
                    TagCase{"<tt:Manufacturer> \n\t\u3000</tt:Manufacturer>", "Manufacturer", std::nullopt},
                    TagCase{"<tt:Model>A&amp;B</tt:Model>", "Model", "A&amp;B"},
                    // A longer name ending in the word matches too; so does a start tag that continues.
                    TagCase{"<tt:FirstName>Ada</tt:FirstName>", "Name", "Ada"},
                    TagCase{"<tt:NameInfo>x</tt:Other><y>z</y:Name>", "Name", "x</tt:Other><y>z"},
                    // The first match wins, whatever its depth; a later non-empty one is not used.
                    TagCase{"<a><b><tt:Name> </tt:Name></b></a><tt:Name>late</tt:Name>", "Name", std::nullopt},
                    // Unicode white space (no-break space, ideographic space) is trimmed.
                    TagCase{"<Name>\u00a0Cam\u3000</Name>", "Name", "Cam"},
                    // Invalid pattern from the tag word: nothing.
                    TagCase{"<Name>x</Name>", "(", std::nullopt}, TagCase{"no tags at all", "Model", std::nullopt}));

// A pretty-printed reply with unusual prefixes reads the same as a one-line reply without any.
TEST(Extract, PrettyAndOneLineRepliesReadTheSame) {
    const char* pretty = "<?xml version=\"1.0\"?>\n<env:Envelope>\n  <env:Body>\n    <x1:GetProfilesResponse>\n"
                         "      <x1:Profiles fixed=\"true\"\n          token=\"  main  \">\n"
                         "        <x2:Name>\n          Main\n        </x2:Name>\n      </x1:Profiles>\n"
                         "    </x1:GetProfilesResponse>\n  </env:Body>\n</env:Envelope>\n";
    const char* one_line = "<Envelope><Body><GetProfilesResponse><Profiles token=\"main\"><Name>Main</Name></Profiles>"
                           "</GetProfilesResponse></Body></Envelope>";
    for (const char* reply : {pretty, one_line}) {
        auto all = patterns::profiles().find_all(reply);
        ASSERT_EQ(all.size(), 1u) << reply;
        EXPECT_EQ(trimmed_group(all[0], 1), "main");
        EXPECT_EQ(first_capture(all[0].group(2), patterns::name()), "Main");
    }
}

struct RowCase {
    const char* what;
    const Regex& (*pattern)();
    const char* reply;
    std::optional<std::string> value;
};
// first_capture over the shared rows, with the notes that come with each row.
class PatternRow : public testing::TestWithParam<RowCase> {};
TEST_P(PatternRow, FirstCapture) {
    EXPECT_EQ(first_capture(GetParam().reply, GetParam().pattern()), GetParam().value) << GetParam().what;
}
INSTANTIATE_TEST_SUITE_P(
    Rows, PatternRow,
    testing::Values(
        RowCase{"rtsp between spaces", patterns::rtsp_uri, "<tt:Uri>  rtsp://127.0.2.10:554/stream1 \n</tt:Uri>",
                "rtsp://127.0.2.10:554/stream1"},
        RowCase{"RTSP in capitals", patterns::rtsp_uri, "<tt:Uri>RTSP://127.0.2.10/s</tt:Uri>", std::nullopt},
        RowCase{"http is not rtsp", patterns::rtsp_uri, "<tt:Uri>http://127.0.2.10/s</tt:Uri>", std::nullopt},
        RowCase{"entities stay", patterns::rtsp_uri, "<tt:Uri>rtsp://h/s?a=1&amp;b=2</tt:Uri>", "rtsp://h/s?a=1&amp;b=2"},
        RowCase{"snapshot http", patterns::http_uri, "<tt:Uri>\n http://h/snap.jpg\n</tt:Uri>", "http://h/snap.jpg"},
        RowCase{"snapshot https", patterns::http_uri, "<tt:Uri>https://h/snap.jpg</tt:Uri>", "https://h/snap.jpg"},
        RowCase{"snapshot rtsp refused", patterns::http_uri, "<tt:Uri>rtsp://h/s</tt:Uri>", std::nullopt},
        RowCase{"media capability", patterns::media_xaddr,
                "<tt:Device><tt:XAddr>http://h/device</tt:XAddr></tt:Device><tt:Media><tt:XAddr> http://h/media "
                "</tt:XAddr></tt:Media>",
                "http://h/media"},
        RowCase{"Media\\b keeps MediaX out", patterns::media_xaddr,
                "<tt:MediaX><tt:XAddr>http://h/x</tt:XAddr></tt:MediaX>", std::nullopt},
        // The address row takes only an ASCII-letter prefix: HwAddress and tt2:Address are skipped.
        RowCase{"address after HwAddress", patterns::address,
                "<tt:HwAddress>00:11</tt:HwAddress><tt2:Address>x</tt2:Address><tt:Address>127.0.2.1</tt:Address>",
                "127.0.2.1"},
        // PresetToken needs no "<" in front: a longer name ending in it matches as well.
        RowCase{"preset token", patterns::preset_token, "<tptz:PresetToken> 7 </tptz:PresetToken>", "7"},
        RowCase{"longer preset token", patterns::preset_token, "<x:NewPresetToken>9</x:NewPresetToken>", "9"}));

// Service\b, Profiles\b and Preset\b keep longer names out; tokens must be double-quoted.
TEST(Extract, WordBoundariesAndQuotedTokens) {
    EXPECT_EQ(patterns::service().find_all("<tds:GetServicesResponse><x>y</x></tds:GetServicesResponse>").size(), 0u);
    auto services = patterns::service().find_all(
        "<tds:GetServicesResponse><tds:Service><a>1</a></tds:Service><Service x=\"1\"><a>2</a></Service>"
        "</tds:GetServicesResponse>");
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[1].group(1), "<a>2</a>");

    EXPECT_EQ(patterns::profiles().find_all("<trt:Profiles token='single'><tt:Name>x</tt:Name></trt:Profiles>").size(), 0u);
    EXPECT_EQ(patterns::profiles().find_all("<trt:ProfilesX token=\"t\">x</trt:ProfilesX>").size(), 0u);

    auto presets = patterns::preset().find_all(
        "<tptz:PresetToken>5</tptz:PresetToken><tptz:Preset token=\"1\"><tt:Name>Home</tt:Name></tptz:Preset>");
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(trimmed_group(presets[0], 1), "1");
}

// The capability rows are the seven category names; "Device\b" does not take DeviceIO's address.
TEST(Extract, CapabilityRows) {
    const char* reply = "<tt:DeviceIO><tt:XAddr>http://h/io</tt:XAddr></tt:DeviceIO>"
                        "<tt:Device><tt:XAddr>http://h/device</tt:XAddr></tt:Device>";
    EXPECT_EQ(first_capture(reply, patterns::capability_xaddr("Device")), "http://h/device");
    EXPECT_EQ(first_capture(reply, patterns::capability_xaddr("DeviceIO")), "http://h/io");
    EXPECT_EQ(first_capture(reply, patterns::capability_xaddr("PTZ")), std::nullopt);
}

// A hostile reply of openings that never close is turned down in one pass (it used to rescan to the
// end from every opening); one closing tag at the end still gives the one lazy match it always did.
TEST(Extract, UnclosedOpeningsEndQuickly) {
    auto repeated = [](std::string_view piece) {
        std::string s;
        while (s.size() < 10 * 1024 * 1024) s += piece;
        return s;
    };
    EXPECT_TRUE(patterns::service().find_all(repeated("<tds:Service>")).empty());
    EXPECT_TRUE(patterns::profiles().find_all(repeated("<trt:Profiles token=\"x\">")).empty());
    EXPECT_TRUE(patterns::preset().find_all(repeated("<tptz:Preset token=\"x\">")).empty());
    EXPECT_EQ(extract_tag(repeated("<tt:Model>"), "Model"), std::nullopt);
    auto closed = repeated("<trt:Profiles token=\"x\">") + "</trt:Profiles><trt:Profiles token=\"y\">";
    auto all = patterns::profiles().find_all(closed);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].start, 0u);
    EXPECT_EQ(all[0].end, closed.size() - std::string_view("<trt:Profiles token=\"y\">").size());
}

// Shared patterns are compiled once under concurrent first use and then matched from many threads.
TEST(Extract, ConcurrentFirstUseAndMatching) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&good, t] {
            std::string reply = std::format("<tt:Uri> rtsp://h/{} </tt:Uri><tt:Model>M{}</tt:Model>", t, t);
            for (int i = 0; i < 500; ++i) {
                if (first_capture(reply, patterns::rtsp_uri()) != std::format("rtsp://h/{}", t)) return;
                if (extract_tag(reply, "Model") != std::format("M{}", t)) return;
            }
            ++good;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 8);
}

} // namespace
} // namespace ostrivo::onvif
