// The libwmf player's own reports (Linux only; Windows plays metafiles through GDI).
#include <gtest/gtest.h>

#include <string>

#include "imaging/codecs/wmf_render.h"

namespace {

// libwmf loads its fonts before it plays a record; without them it refuses
// every metafile, and the last-error text must not blame the file.
TEST(WmfRead, TellsMissingFontsFromDamage) {
    struct Case {
        const char* report;
        bool noFonts;
    };
    const Case cases[] = {
        {"ERROR: font.c (1339): wmf_ipa_font_map: failed to load *any* font!\n", true},  // libwmf 0.2.12, no fonts
        {"ERROR: meta.c (88): Glitch! Unmapped font...\n", false},
        {"ERROR: player.c (210): bad record\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(imaging::wmf::ReportSaysNoFonts(c.report), c.noFonts) << c.report;
    EXPECT_NE(std::string(imaging::wmf::kNoFontsText).find("fonts-urw-base35"), std::string::npos);
}

}  // namespace
