// Real files first: every gradient that GIMP, GMT and Krita ship (Debian's
// gimp-data, gmt-common and krita-data) converts, and its fitted map bakes
// within the tolerance of its sampled targets. Skipped, with a message,
// where a package is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gradients/fit.h"
#include "gradients/readers.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    const char* package;
    const char* path;
};

void check_folder(const Folder& folder)
{
    // GTEST_SKIP here returns from check_folder only, marking the calling test as skipped so that
    // none of the checks below run.
    if (!fs::is_directory(folder.path))
        GTEST_SKIP() << folder.package << " is not installed (no " << folder.path << ")";
    int files = 0, gradients = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
        if (!entry.is_regular_file())
            continue;
        const auto format = format_from_path(entry.path().string());
        // Only files whose extension names GGR, CPT or SVG are read and counted; any other file
        // under the folder, including unrecognised extensions, is passed over.
        if (!format || (*format != Format::Ggr && *format != Format::Cpt && *format != Format::Svg))
            continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Gradient> read;
        ReadStatus status;
        // The file's stem serves as the name passed to the reader; a file that fails to read is
        // recorded as a failure, and the walk goes on to the next file.
        if (!read_gradients(*format, bytes.data(), bytes.size(), entry.path().stem().string(), read, status)) {
            ADD_FAILURE() << entry.path() << ": " << status.message();
            continue;
        }
        // One file may yield several gradients, and each is sampled to 256 targets and fitted at
        // tolerance 2.
        for (const Gradient& g : read) {
            ++gradients;
            const Targets targets = sample_targets(g, std::nullopt);
            const FitResult fit = fit_targets(targets, 2);  // checks its bake by bake_points itself
            const MapTable table = baked_table(fit.points);
            // The fit's points are baked again here, and the largest per-channel error over all
            // three channels must stay within the fit's tolerance.
            const auto e = largest_error(table.entry, targets.data(), kMapTableSize);
            EXPECT_LE(std::max({e[0], e[1], e[2]}), 2) << entry.path() << ": " << g.name;
            EXPECT_LE(fit.points.size(), static_cast<size_t>(kMaxMapPoints));
        }
    }
    // Counts recognised files, not gradients, so a folder holding only other files fails here.
    EXPECT_GT(files, 0) << folder.path << " holds no gradient";
    testing::Test::RecordProperty("files", files);
    testing::Test::RecordProperty("gradients", gradients);
    std::cout << "  " << folder.package << ": " << files << " files, " << gradients << " gradients fitted\n";
}

TEST(InstalledGradients, GimpData) { check_folder({"gimp-data", "/usr/share/gimp/2.0/gradients"}); }
TEST(InstalledGradients, GmtCommon) { check_folder({"gmt-common", "/usr/share/gmt/cpt"}); }
TEST(InstalledGradients, KritaData) { check_folder({"krita-data", "/usr/share/krita/gradients"}); }

}  // namespace
