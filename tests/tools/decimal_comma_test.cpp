// The readers, the fit and the tool's writers in a process whose C locale
// writes a decimal comma, as a host or another module in a host's process may
// set it: every gradient reads to the same colours, fits to the same map and
// is written with the same bytes as in the C locale. Run by
// with-decimal-comma-locale.sh, which makes the locales where the machine
// has none.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gradients/fit.h"
#include "gradients/readers.h"
#include "tools/huegrade/inputs.h"
#include "tools/huegrade/writers.h"

namespace {

struct Source {
    std::string name;
    std::string bytes;
};

// Every number below has a fraction, in each reader's own syntax.
std::vector<Source> sources()
{
    std::vector<Source> out = {
        {"fractions.ggr", "GIMP Gradient\nName: fractions\n2\n"
                          "0.000000 0.312500 0.625000 0.1 0.2 0.3 1.0 0.9 0.55 0.125 1.0 0 0\n"
                          "0.625000 0.8 1.000000 0.9 0.55 0.125 1.0 0.02 0.75 0.5 1.0 1 0\n"},
        {"fractions.cpt", "# COLOR_MODEL = RGB\n0.0 10/20/30 0.375 200/100/50\n0.375 200/100/50 1.0 5/250/128\n"},
        {"hsv.cpt", "# COLOR_MODEL = HSV\n-1.5 0-0.5-0.75 2.5e0 240-1-0.25\n"},
        {"fractions.svg", "<svg><linearGradient id=\"g\">"
                          "<stop offset=\"0.1\" stop-color=\"rgb(12.5%, 50.25%, 99.5%)\"/>"
                          "<stop offset=\"62.5%\" stop-color=\"#102030\" stop-opacity=\"0.5\"/>"
                          "<stop offset=\"0.9\" style=\"stop-color: #f0e0d0\"/></linearGradient></svg>"},
    };
    // The gradients GIMP installs, where it is installed: nearly all of them
    // hold fractions of six or more digits.
    const std::string folder = "/usr/share/gimp/2.0/gradients/";
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ggr") == 0) {
                std::ifstream f(folder + name, std::ios::binary);
                out.push_back({name, std::string(std::istreambuf_iterator<char>(f), {})});
            }
        }
        closedir(dir);
    }
    return out;
}

// What the tool makes of each source: its 256 colours, the fitted map, and
// that map written in the text formats; or the reader's message.
struct Outcome {
    std::string refusal;
    Targets targets{};
    std::string written;
};

std::vector<Outcome> outcomes(const std::vector<Source>& all)
{
    std::vector<Outcome> out;
    for (const Source& s : all) {
        Outcome o;
        std::vector<Gradient> gradients;
        ReadStatus status;
        if (read_input(*format_from_path(s.name), reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size(),
                       "g", gradients, status)) {
            o.targets = sample_targets(gradients.front(), std::nullopt);
            const FitResult fit = fit_targets(o.targets, 2);
            o.written = write_ggr("g", fit.points) + write_svg("g", fit.points) + write_cpt("g", fit.points);
        } else {
            o.refusal = status.message();
        }
        out.push_back(o);
    }
    return out;
}

TEST(DecimalCommaLocale, GradientsReadFitAndWriteAsInTheCLocale)
{
    const std::vector<Source> all = sources();
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::vector<Outcome> expected = outcomes(all);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(expected[i].refusal, "") << all[i].name;
    int locales = 0;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(name);
        if (!std::setlocale(LC_ALL, name))
            continue;
        ++locales;
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        // The C library itself reads by the locale here: "0.5" stops at its point.
        EXPECT_EQ(std::strtod("0.5", nullptr), 0.0);
        const std::vector<Outcome> got = outcomes(all);
        std::setlocale(LC_ALL, "C");
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(all[i].name);
            EXPECT_EQ(got[i].refusal, expected[i].refusal);
            EXPECT_TRUE(got[i].targets == expected[i].targets) << "other colours";
            EXPECT_EQ(got[i].written, expected[i].written);
        }
    }
    std::printf("  %zu gradients read, fitted and written in %d decimal-comma locales\n", all.size(), locales);
    if (locales == 0)
        GTEST_SKIP() << "no decimal-comma locale on this machine (de_DE.UTF-8, fr_FR.UTF-8): "
                        "with-decimal-comma-locale.sh makes them with localedef from Debian's locales package";
}

}  // namespace
