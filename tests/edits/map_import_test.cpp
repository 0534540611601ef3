/*
 * Tests for pasting and importing maps into one map slot of an instance. The slot can be filled
 * from clipboard text, CSS gradients, copied map bytes and files chosen by extension. Each test
 * starts from a fresh instance from make_instance and reads the slot back with points_of. It then
 * checks four things: the points in stored order, the baked table against bake_copy, the map's
 * file name, and the kind of the last undo step. Refusals must leave the points as they were and
 * record no step, so a step made earlier stays the last one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "edits/instance_edits.h"
#include "edits/map_import.h"
#include "gradients/fit.h"
#include "gradients/format_readers.h"
#include "gradients/map_text.h"
#include "support/bmp_file.h"
#include "support/instance.h"

namespace {

using Blob = std::vector<unsigned char>;
// The slot every test here edits; kMap - 1 serves as a second slot in the copy test.
constexpr int kMap = 6;

// Copies the slot's first point_count points into a vector, so whole maps compare with one
// EXPECT_EQ, ids included.
std::vector<MapPoint> points_of(const EffectInstance& instance, int map)
{
    const MapSlot& slot = instance.maps[map];
    return {slot.points, slot.points + slot.point_count};
}

// Sizes the buffer with map_file_size for the point count, then lets encode_map_file fill it; the
// Files test imports these bytes.
Blob map_file(const std::vector<MapPoint>& points)
{
    Blob bytes(map_file_size(static_cast<int32_t>(points.size())));
    encode_map_file(points.data(), static_cast<int32_t>(points.size()), bytes.data());
    return bytes;
}

// Zeroes the whole field first so every byte after the NUL is 0, and name comparisons see only the
// name; the name must fit in kFileNameSize.
void name_map(EffectInstance& instance, const char* name)
{
    std::memset(instance.maps[kMap].file_name, 0, kFileNameSize);
    std::strcpy(instance.maps[kMap].file_name, name);
}

// Passes the length explicitly, so text holding a NUL reaches import_text whole.
ImportResult paste(EffectInstance& instance, const std::string& text)
{
    return import_text(instance, kMap, text.data(), text.size());
}

// Both forms of text, as the editor pastes them: the points in the order
// given, ids from 0, baked; the map keeps its name.
TEST(MapImport, TextForms)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<MapPoint> points;  // in stored order, after the bake
    };
    // Lines with positions keep their points in text order for ids, stored by position: in the
    // CRLF case the 255 line comes first and gets id 0. Duplicate points both stay. Colour-only
    // lists are spread evenly: three colours land at 0, 128 and 255; four land at 0, 85, 170 and
    // 255.
    const std::vector<Case> cases = {
        {"points", "0 #000000\n128 #FF8000\n255 #ffffff\n", {{0, 0, 0}, {128, 0xFF8000, 1}, {255, 0xFFFFFF, 2}}},
        {"points out of order, CRLF, blanks", "\r\n  255\t#0000FF \r\n\r\n10 #00ff00\r\n",
         {{10, 0x00FF00, 1}, {255, 0x0000FF, 0}}},
        {"one point", "77 #123456", {{77, 0x123456, 0}}},
        {"a point twice", "5 #010203\n5 #010203\n", {{5, 0x010203, 0}, {5, 0x010203, 1}}},
        {"commas", "#e63946, #f1faee, #a8dadc", {{0, 0xE63946, 0}, {128, 0xF1FAEE, 1}, {255, 0xA8DADC, 2}}},
        {"dashes", "e63946-f1faee-a8dadc-457b9d",
         {{0, 0xE63946, 0}, {85, 0xF1FAEE, 1}, {170, 0xA8DADC, 2}, {255, 0x457B9D, 3}}},
        {"a colour a line", "#E63946\n#F1FAEE\n", {{0, 0xE63946, 0}, {255, 0xF1FAEE, 1}}},
        {"an array", "[\"e63946\",\"f1faee\"]", {{0, 0xE63946, 0}, {255, 0xF1FAEE, 1}}},
        {"one colour", "#abcdef\n", {{0, 0xABCDEF, 0}}},
        {"colours of digits only", "123456 654321", {{0, 0x123456, 0}, {255, 0x654321, 1}}},
        {"short and 8-digit colours", "#fff, #000, #ff000080", {{0, 0xFFFFFF, 0}, {128, 0x000000, 1}, {255, 0x800000, 2}}},
        {"custom properties", ":root {\n  --charcoal: #264653ff;\n  --persian-green: #2a9d8fff;\n}",
         {{0, 0x264653, 0}, {255, 0x2A9D8F, 1}}},
    };
    // Each case gets a fresh instance named "kept.hgd", so a paste that renamed the map would fail
    // the file-name check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = make_instance();
        name_map(*fx, "kept.hgd");
        const ImportResult r = paste(*fx, c.text);
        EXPECT_TRUE(r.changed);
        EXPECT_STREQ(r.message, "");
        EXPECT_EQ(points_of(*fx, kMap), c.points);
        EXPECT_STREQ(fx->maps[kMap].file_name, "kept.hgd");
        // The table the instance renders from must equal one baked from the expected points, so
        // the paste also baked.
        EXPECT_TRUE(fx->map_tables[kMap] == bake_copy(c.points));
        StepKind kind;
        // undo_step reports the kind of the newest step; a successful paste must be recorded as
        // exactly one Paste step.
        ASSERT_TRUE(undo_step(*fx, kMap, kind));
        EXPECT_EQ(kind, StepKind::Paste);
    }
}

// 256 colours land on every position; spread evenly, rounded.
TEST(MapImport, ColourListsSpreadEvenly)
{
    // 256 is the most a map holds; there (i * 255 + 127) / 255 equals i, so each position from 0
    // to 255 is used once.
    for (int n : {2, 3, 7, 100, 255, 256}) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "#0000" + std::string(1, "0123456789abcdef"[i / 16 % 16]) + "0123456789abcdef"[i % 16] + " ";
        auto fx = make_instance();
        ASSERT_TRUE(paste(*fx, text).changed) << n;
        const std::vector<MapPoint> got = points_of(*fx, kMap);
        ASSERT_EQ(got.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Adding (n - 1) / 2 before dividing rounds to nearest: n = 3, i = 1 gives 256 / 2 =
            // 128; n = 7, i = 1 gives 258 / 6 = 43.
            EXPECT_EQ(got[i].position, (i * 255 + (n - 1) / 2) / (n - 1)) << n << " " << i;
            EXPECT_EQ(got[i].color, static_cast<uint32_t>(i)) << n << " " << i;
        }
        EXPECT_EQ(got.front().position, 0);
        EXPECT_EQ(got.back().position, 255);
    }
}

// Anything else changes nothing and says what was expected.
TEST(MapImport, TextRefusals)
{
    // The suffix every text refusal ends with, naming the forms paste accepts.
    const std::string forms = std::string(".\n\nPaste reads ") + kMapTextForms + ", spread evenly from 0 to 255.";
    std::string many_points, many_colours;
    for (int i = 0; i < 257; ++i) {
        many_points += std::to_string(i % 256) + " #000000\n";
        many_colours += "#000000,";
    }
    struct Case {
        const char* name;
        std::string text;
        std::string why;
    };
    // A position too long for any integer is still reported as outside 0-255. A NUL shows in the
    // message as '?'.
    const std::vector<Case> cases = {
        {"empty", "", "no colours"},
        {"blank", " \r\n\t\n", "no colours"},
        {"prose", "nothing to see", "line 1: \"nothing\" is no hex colour"},
        {"a bare word of hex digits", "bad cafe", "line 1: \"bad\" is no hex colour"},
        {"css colour", "rgb(1, 2, 3)", "line 1: \"rgb\" is no hex colour"},
        {"css", "background: red;", "line 1: \"red\" is no hex colour"},
        {"a bad line among points", "0 #000000\n9 #12345g\n", "line 2: \"9 #12345g\" is no \"position #RRGGBB\" line"},
        {"a colour among points", "0 #000000\n#ffffff\n", "line 2: \"#ffffff\" is no \"position #RRGGBB\" line"},
        {"three words", "0 #000000 extra", "line 1: \"0 #000000 extra\" is no \"position #RRGGBB\" line"},
        {"position over 255", "0 #000000\n256 #ffffff", "line 2: position \"256\" is outside 0-255"},
        {"a long position", "0 #000000\n99999999999999999999 #ffffff",
         "line 2: position \"99999999999999999999\" is outside 0-255"},
        {"257 points", many_points, "line 257: more than 256 colours: a map holds at most 256"},
        {"257 colours", many_colours, "line 1: more than 256 colours: a map holds at most 256"},
        {"over 64 KiB", std::string(kMaxMapTextBytes + 1, ' '), "larger than 64 KiB"},
        {"a NUL", std::string("#000000\0#ffffff", 15), "line 1: \"#000000?#ffffff\" is no hex colour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = make_instance();
        // A Flip step made first must still be the newest step after the refusal, proving a
        // refusal records nothing.
        flip_map(*fx, kMap);
        const std::vector<MapPoint> before = points_of(*fx, kMap);
        const ImportResult r = paste(*fx, c.text);
        EXPECT_FALSE(r.changed);
        EXPECT_EQ(std::string(r.message), "The text on the clipboard is no map: " + c.why + forms);
        EXPECT_EQ(points_of(*fx, kMap), before);
        StepKind kind;
        ASSERT_TRUE(undo_step(*fx, kMap, kind));
        EXPECT_EQ(kind, StepKind::Flip);
    }
}

// A CSS gradient pastes as the tool converts it: read before any list of its
// hex colours, sampled and fitted within 2; a refusal says where.
TEST(MapImport, CssGradients)
{
    // The text holds a lone hex colour before the gradient; the paste must use the gradient, not a
    // list of its colours.
    const std::string css = "background: #803F43;\nbackground: linear-gradient(180deg, #803F43 0%, hsl(350 40% 20%) 50%, "
                            "rgba(9, 9, 121, 0.5));\n";
    std::vector<Gradient> read;
    ReadStatus status;
    ASSERT_TRUE(read_css(reinterpret_cast<const uint8_t*>(css.data()), css.size(), "x", read, status));
    // The expected points come from the same path the tool uses: read the first gradient, sample
    // it, then fit the samples with 2.
    const FitResult want = fit_targets(sample_targets(read.front(), std::nullopt), 2);
    auto fx = make_instance();
    name_map(*fx, "kept.hgd");
    const ImportResult r = paste(*fx, css);
    EXPECT_TRUE(r.changed) << r.message;
    EXPECT_EQ(points_of(*fx, kMap), want.points);
    EXPECT_STREQ(fx->maps[kMap].file_name, "kept.hgd");

    flip_map(*fx, kMap);
    const std::vector<MapPoint> before = points_of(*fx, kMap);
    // A stop given in px is refused, because the result would depend on the box size; the message
    // gives line, column and stop.
    const ImportResult refused = paste(*fx, "linear-gradient(#e63946 0, #f1faee 20px)");
    EXPECT_FALSE(refused.changed);
    EXPECT_STREQ(refused.message,
                 "The CSS gradient on the clipboard was not read: line 1, column 36: stop 2: \"20px\" is a length, "
                 "which depends on the size of the box the gradient fills: give the positions in %.");
    EXPECT_EQ(points_of(*fx, kMap), before);
}

// Copy and paste, as text and as the map file's bytes, into another map of
// the same instance and another instance.
TEST(MapImport, CopiedMapsPasteToTheSameMap)
{
    auto from = make_instance();
    auto to = make_instance();
    // Ids 9, 4, 2, 1 and two tied points at 64 show what each copy form keeps.
    set_points(*from, 1, {{0, 0x102030, 9}, {64, 0xE63946, 4}, {64, 0xE63946, 2}, {255, 0xFFFFFF, 1}});
    const std::string text = map_as_text(from->maps[1]);
    EXPECT_EQ(text, "0 #102030\r\n64 #E63946\r\n64 #E63946\r\n255 #FFFFFF\r\n");
    // The byte form keeps ids exactly, so the pasted map equals the source, tied points in their
    // order included.
    const std::string bytes = map_as_bytes(from->maps[1]);
    for (EffectInstance* target : {from.get(), to.get()}) {
        ASSERT_TRUE(import_map_bytes(*target, kMap, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                        .changed);
        EXPECT_EQ(points_of(*target, kMap), points_of(*from, 1));
        ASSERT_TRUE(import_text(*target, kMap - 1, text.data(), text.size()).changed);
        // Text carries no ids: they count from 0 in the order given.
        EXPECT_EQ(points_of(*target, kMap - 1), (std::vector<MapPoint>{{0, 0x102030, 0},
                                                                        {64, 0xE63946, 1},
                                                                        {64, 0xE63946, 2},
                                                                        {255, 0xFFFFFF, 3}}));
        // Ids differ between the text paste and the source, yet the baked tables match, so ids do
        // not enter the table.
        EXPECT_TRUE(target->map_tables[kMap - 1] == from->map_tables[1]);
    }
    // Eight bytes the map reader rejects; nothing is pasted and the message says so.
    const Blob damaged = {'H', 'G', 'D', '1', 5, 0, 0, 0};
    auto fx = make_instance();
    const ImportResult r = import_map_bytes(*fx, kMap, damaged.data(), damaged.size());
    EXPECT_FALSE(r.changed);
    EXPECT_STREQ(r.message, "The map on the clipboard is damaged: nothing was pasted.");
}

// Files by extension, with the messages Load and drops have always shown;
// each change is one step of the kind asked for.
TEST(MapImport, Files)
{
    // The odd ids 7 and 1 survive only if the file's points are stored as read.
    const std::vector<MapPoint> stored = {{0, 0x102030, 0}, {90, 0xA0B0C0, 7}, {255, 0x405060, 1}};
    const Blob stored_file = map_file(stored);
    Blob wrong_magic = stored_file;
    // Changing the fourth byte makes the reader refuse the file with "Invalid HGD file!".
    wrong_magic[3] = '2';
    const std::string ggr = "GIMP Gradient\nName: Ramp\n1\n0 0.5 1 0 0 0 1 1 0 0 1 0 0\n";
    const std::string broken_ggr = "GIMP Gradient\nName: x\n1\n0 0.5 1 0 0 0 1 1 1 1 1 7 0\n";
    // A 48 by 48 picture: rows with y below 32 take one colour, the rest another.
    const Blob navy = bmp_file(48, 48, 48, [](int, int y) { return y < 32 ? 0x000080u : 0xFF8C00u; });
    // 7000 x 4000 is 28,000,000 pixels, over the 25,165,824 limit the message states.
    const Blob camera = bmp_file(7000, 4000, 0);
    const std::string not_picture = "nothing to see\n";
    struct Case {
        const char* path;
        Blob bytes;
        const char* message;  // null: none, the map changed
        const char* name;     // the map's name afterwards
    };
    const auto blob = [](const std::string& s) { return Blob(s.begin(), s.end()); };
    // On success a .hgd keeps its own name, letter case included. Other formats take the file's
    // name without its directory, with only the last extension replaced: navy.orange.bmp becomes
    // navy.orange.hgd. Failures keep "start.hgd". A .txt is refused by extension even though its
    // text would paste.
    const std::vector<Case> cases = {
        {"C:\\maps\\stored.hgd", stored_file, nullptr, "stored.hgd"},
        {"Stored.HGD", stored_file, nullptr, "Stored.HGD"},
        {"damaged.hgd", wrong_magic, "Invalid HGD file!", "start.hgd"},
        {"C:\\g\\Ramp.ggr", blob(ggr), nullptr, "Ramp.hgd"},
        {"broken.ggr", blob(broken_ggr), "broken.ggr: line 4: unknown blend type 7 (0-5)", "start.hgd"},
        {"C:\\p\\navy.orange.bmp", navy, nullptr, "navy.orange.hgd"},
        {"camera.bmp", camera,
         "camera.bmp: picture of 7000 x 4000 pixels: at most 25165824 pixels (24 megapixels) and 65536 a side",
         "start.hgd"},
        {"notes.jpg", blob(not_picture), "notes.jpg: offset 0: not a picture: reads PNG, JPEG, BMP, GIF and TGA",
         "start.hgd"},
        {"C:\\web\\sunset.css", blob("background: linear-gradient(90deg, #ff512f, 30%, #dd2476);"), nullptr,
         "sunset.hgd"},
        {"broken.css", blob("background: #fff;\nbackground: linear-gradient(red, reed)"),
         "broken.css: line 2, column 34: stop 2: \"reed\" is no colour", "start.hgd"},
        {"C:\\notes.txt", blob("#000000 #ffffff"),
         "notes.txt: unknown extension: reads .hgd .ggr .svg .cpt .map .pal .act .css .png .jpg .jpeg .bmp .gif .tga",
         "start.hgd"},
    };
    // Every case runs as Load, Drop and Paste; messages and names must not depend on the kind.
    for (StepKind kind : {StepKind::Load, StepKind::Drop, StepKind::Paste}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            auto fx = make_instance();
            name_map(*fx, "start.hgd");
            const std::vector<MapPoint> before = points_of(*fx, kMap);
            const ImportResult r = import_file(*fx, kMap, kind, c.path, c.bytes.data(), c.bytes.size());
            EXPECT_EQ(r.changed, c.message == nullptr);
            EXPECT_STREQ(r.message, c.message ? c.message : "");
            EXPECT_STREQ(fx->maps[kMap].file_name, c.name);
            StepKind last;
            // undo_step finds a step only when one was recorded, so it must agree with changed.
            EXPECT_EQ(undo_step(*fx, kMap, last), r.changed);
            if (r.changed)
                EXPECT_EQ(last, kind);
            else
                EXPECT_EQ(points_of(*fx, kMap), before);
        }
    }
    auto fx = make_instance();
    ASSERT_TRUE(import_file(*fx, kMap, StepKind::Load, "a.hgd", stored_file.data(), stored_file.size()).changed);
    EXPECT_EQ(points_of(*fx, kMap), stored);

    // Load reads a map file whatever its name.
    const ImportResult r = import_map_file(*fx, 2, StepKind::Load, "C:\\x\\ramp.ggr", stored_file.data(),
                                           stored_file.size());
    // The map file is decoded whatever the extension, and the name becomes the path's last part,
    // "ramp.ggr", unchanged.
    EXPECT_TRUE(r.changed);
    EXPECT_STREQ(fx->maps[2].file_name, "ramp.ggr");
    EXPECT_STREQ(import_map_file(*fx, 2, StepKind::Load, "x.hgd", wrong_magic.data(), wrong_magic.size()).message,
                 "Invalid HGD file!");

    // A file that owns its buffer gives it back on every way.
    for (const Blob* bytes : std::initializer_list<const Blob*>{&navy, &stored_file, &wrong_magic}) {
        // The copy is handed to import_file_taking and never freed here, so a leak check would
        // catch any path that kept it.
        auto* copy = static_cast<unsigned char*>(std::malloc(bytes->size()));
        std::memcpy(copy, bytes->data(), bytes->size());
        // The picture goes in as .bmp and both map blobs as .hgd, so the wrong magic is one of the
        // failing paths.
        import_file_taking(*fx, 3, StepKind::Drop, bytes == &navy ? "n.bmp" : "m.hgd", copy, bytes->size());
    }
}

TEST(MapImport, SizeLimitsAndTheirMessages)
{
    // Only the last path component's extension counts, in any letter case; a directory named .ggr
    // does not make a .txt readable.
    EXPECT_TRUE(import_reads("C:\\a\\b.GGR"));
    EXPECT_FALSE(import_reads("C:\\a.ggr\\notes.txt"));
    // Map files have no size limit; .ggr allows 64 << 20 bytes and pictures 128 << 20.
    EXPECT_EQ(import_size_limit("x.hgd"), SIZE_MAX);
    EXPECT_EQ(import_size_limit("x.ggr"), size_t{64} << 20);
    EXPECT_EQ(import_size_limit("x.png"), size_t{128} << 20);
    EXPECT_EQ(import_size_limit("x.jpeg"), size_t{128} << 20);
    // The message names the file without its directory and keeps its extension's case.
    EXPECT_STREQ(import_too_large("C:\\big\\huge.svg").message, "huge.svg: larger than 64 MiB");
    EXPECT_STREQ(import_too_large("photo.JPG").message, "photo.JPG: larger than 128 MiB");
}

}  // namespace
