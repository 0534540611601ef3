/*
 * Checks the preset blob that save_config writes and load_config reads: a 16-byte settings header,
 * eight 60-byte map headers, then 12-byte point records for each map in turn. Blobs are built byte
 * by byte with Blob and the little-endian helpers, loaded from exact-size heap copies, and
 * compared through Snapshot, which also checks each baked table against its points. Most tests
 * load over busy_instance, so any field the reader leaves alone shows up as a difference from the
 * expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "persist/preset_blob.h"
#include "support/instance.h"

namespace {

// 496 header bytes (16 for the settings plus 8 maps of 60), then 12 bytes per point for 8 maps of
// at most 256 points: 496 + 24576 = 25072.
constexpr size_t kLargestBlob = 496 + 12 * 8 * 256;  // 25072

using Bytes = std::vector<unsigned char>;

// Stores value little-endian, lowest byte first, into bytes[at] to bytes[at + 3], which must
// already exist. Signed arguments convert modulo 2^32, so -1 is stored as four 0xFF bytes.
void put32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Grows the vector by four bytes and writes value there, so words come out in call order.
void append32(Bytes& bytes, uint32_t value)
{
    bytes.resize(bytes.size() + 4);
    put32(bytes, bytes.size() - 4, value);
}

// Blobs written by hand, field by field at the stored offsets.
struct Blob {
    // Starts as the header part alone, all zero: every setting 0 and every map disabled with count
    // 0 until set.
    Bytes bytes = Bytes(496, 0);

    // The four settings take the first 16 bytes in this order.
    Blob& settings(int32_t key, int32_t output, int32_t cycle, int32_t level)
    {
        put32(bytes, 0, key);
        put32(bytes, 4, output);
        put32(bytes, 8, cycle);
        put32(bytes, 12, level);
        return *this;
    }
    // Map headers start at byte 16 and take 60 bytes each: enabled, point count, the points word,
    // then a 48-byte name. The name is zeroed before the copy, so a shorter name is NUL-padded and
    // a longer one is cut to 48 bytes with no terminator. Map 3, for example, starts at 16 + 180 =
    // 196.
    Blob& map(int index, int32_t enabled, int32_t count, const std::string& name = "", uint32_t points_word = 0)
    {
        const size_t at = 16 + 60 * static_cast<size_t>(index);
        put32(bytes, at, enabled);
        put32(bytes, at + 4, count);
        put32(bytes, at + 8, points_word);
        std::memset(&bytes[at + 12], 0, 48);
        std::memcpy(&bytes[at + 12], name.data(), std::min<size_t>(name.size(), 48));
        return *this;
    }
    // Appends 12-byte records (position, color, id) after whatever is already there. The reader
    // splits records among maps by the header counts, in map order, so calls must follow that
    // order.
    Blob& points(const std::vector<MapPoint>& records)
    {
        for (const MapPoint& p : records) {
            append32(bytes, p.position);
            append32(bytes, p.color);
            append32(bytes, p.id);
        }
        return *this;
    }
};

// Loads from a heap copy of exactly `bytes.size()` bytes, so that ASan reports
// any read past them; `len` is what the reader is told.
void load(EffectInstance& instance, const Bytes& bytes, int32_t len)
{
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    instance.load_config(exact.get(), len);
}

void load(EffectInstance& instance, const Bytes& bytes)
{
    load(instance, bytes, static_cast<int32_t>(bytes.size()));
}

// Saves into a heap buffer of the largest blob's size, exactly.
Bytes save(EffectInstance& instance)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kLargestBlob]);
    const int32_t written = instance.save_config(buffer.get());
    // Every blob holds at least the 496 header bytes, and the buffer size bounds what may be
    // written.
    EXPECT_GE(written, 496);
    EXPECT_LE(written, static_cast<int32_t>(kLargestBlob));
    return Bytes(buffer.get(), buffer.get() + written);
}

// Spreads count points over 0..255 with integer division. For example, count 3 gives positions 0,
// 127 and 255, one point sits at 100, and count 0 gives an empty vector. Colors and ids count up
// from their bases.
std::vector<MapPoint> ramp(int count, uint32_t color_base, int id_base = 0)
{
    std::vector<MapPoint> points;
    for (int j = 0; j < count; ++j)
        points.push_back({count == 1 ? 100 : j * 255 / (count - 1), color_base + static_cast<uint32_t>(j),
                          id_base + j});
    return points;
}

// The two points a map gets when the blob cannot supply it, the same as a new instance has.
const std::vector<MapPoint> kDefaultPoints{kDefaultMap[0], kDefaultMap[1]};

struct MapState {
    int32_t enabled;
    std::vector<MapPoint> points;
    std::string name;
    bool operator==(const MapState&) const = default;
};

// What load_config decides: settings, maps, and the cycling fields it sets.
struct Snapshot {
    int32_t key_mode, output_mode, cycle_mode, adjust_level;
    std::array<MapState, kMapCount> maps;
    int32_t current_map, next_map;
    bool editing;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s)
{
    os << "settings " << s.key_mode << "/" << s.output_mode << "/" << s.cycle_mode << "/" << s.adjust_level
       << ", current " << s.current_map << ", next " << s.next_map << ", editing " << s.editing;
    for (const MapState& m : s.maps)
        os << "\n  enabled " << m.enabled << ", " << m.points.size() << " points, name '" << m.name << "'";
    return os;
}

// Also checks that every table was rebuilt from its map.
Snapshot snapshot(const EffectInstance& instance)
{
    // The aggregate order matches Snapshot's fields; the maps are filled in below.
    Snapshot s{instance.key_mode.load(), instance.output_mode.load(), instance.cycle_mode.load(),
               instance.adjust_level.load(), {}, instance.current_map.load(), instance.next_map.load(),
               instance.editing.load()};
    for (int i = 0; i < kMapCount; ++i) {
        const MapSlot& slot = instance.maps[i];
        // A loaded map never has zero points, whatever the blob held.
        EXPECT_GE(slot.point_count, 1);
        s.maps[i] = {slot.enabled.load(), std::vector<MapPoint>(slot.points, slot.points + slot.point_count),
                     std::string(slot.file_name, strnlen(slot.file_name, kFileNameSize))};
        EXPECT_TRUE(instance.map_tables[i] == bake_copy(s.maps[i].points)) << "table of map " << i;
    }
    return s;
}

Snapshot new_instance_snapshot()
{
    return snapshot(*make_instance());
}

// An instance far from the defaults, to load over.
InstancePtr busy_instance()
{
    InstancePtr instance = make_instance();
    instance->key_mode.store(4);
    instance->output_mode.store(7);
    instance->cycle_mode.store(1);
    instance->adjust_level.store(99);
    for (int i = 0; i < kMapCount; ++i) {
        // Map i gets 3 + i points with its own colors, so no map matches the two-point default.
        set_points(*instance, i, ramp(3 + i, 0x00100000u * i));
        instance->maps[i].enabled.store(1);
        std::strcpy(instance->maps[i].file_name, "busy.hgd");
    }
    // The cycling state is also set away from the defaults, so a load that left it alone would
    // show.
    instance->current_map.store(5);
    instance->next_map.store(6);
    instance->editing.store(true);
    return instance;
}

TEST(PresetBlob, RoundTripRestoresEverything)
{
    InstancePtr source = make_instance();
    source->key_mode.store(3);
    source->output_mode.store(9);
    source->cycle_mode.store(1);
    source->adjust_level.store(77);
    const int32_t enabled[kMapCount] = {0, 1, 0, 1, 1, 0, 0, 1};
    int32_t total_points = 0;
    for (int i = 0; i < kMapCount; ++i) {
        // Counts 1 + (37 * i) % 256 give 1, 38, 75 and so on; for map 7 the product wraps, giving
        // 4. One more point is then added to each map. Map 0's single ramp point sits at 100.
        std::vector<MapPoint> points = ramp(1 + 37 * i % 256, 0xFF000000u - 0x01010101u * i, 10 * i);
        points.push_back({points[0].position, 0x00FFFFFFu, 999});  // two points at one position
        set_points(*source, i, points);
        source->maps[i].enabled.store(enabled[i]);
        total_points += source->maps[i].point_count;
    }
    std::strcpy(source->maps[0].file_name, "first.hgd");
    std::memset(source->maps[1].file_name, 'n', kFileNameSize - 1);  // the longest name
    std::strcpy(source->maps[2].file_name, "a long name, then a shorter one");
    std::strcpy(source->maps[2].file_name, "short");  // remnants after the NUL travel too

    const Bytes blob = save(*source);
    // Each saved point takes 12 bytes after the 496-byte header.
    ASSERT_EQ(blob.size(), 496u + 12u * static_cast<size_t>(total_points));

    InstancePtr target = make_instance();
    load(*target, blob);
    Snapshot expected = snapshot(*source);
    // Loading shows the first enabled map, map 1, rather than whatever the source held.
    expected.current_map = expected.next_map = 1;  // the first enabled map
    EXPECT_EQ(snapshot(*target), expected);
    for (int i = 0; i < kMapCount; ++i)
        EXPECT_EQ(std::memcmp(target->maps[i].file_name, source->maps[i].file_name, kFileNameSize), 0) << i;
    // Saving the loaded instance gives back the same bytes.
    EXPECT_EQ(save(*target), blob);
}

TEST(PresetBlob, NewInstanceWritesTheDocumentedBytes)
{
    Bytes expected(16, 0);  // key, output, cycle mode, adjust level
    for (int i = 0; i < kMapCount; ++i) {
        // Only map 0 starts enabled.
        append32(expected, i == 0 ? 1 : 0);  // enabled
        append32(expected, 2);               // point count
        append32(expected, 0);               // the points word
        expected.resize(expected.size() + 48, 0);
    }
    for (int i = 0; i < kMapCount; ++i) {
        // Each new map holds two points: {0, 0, 0} and {255, 0x00FFFFFF, 1}.
        for (uint32_t word : {0u, 0u, 0u, 255u, 0x00FFFFFFu, 1u})
            append32(expected, word);
    }
    // 16 + 8 * 60 + 8 * 2 * 12 = 688.
    ASSERT_EQ(expected.size(), 688u);

    InstancePtr instance = make_instance();
    // The 0xCD fill shows any byte written past the reported length.
    Bytes buffer(kLargestBlob, 0xCD);
    ASSERT_EQ(instance->save_config(buffer.data()), 688);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 688), expected);
    EXPECT_EQ(Bytes(buffer.begin() + 688, buffer.end()), Bytes(kLargestBlob - 688, 0xCD));
}

TEST(PresetBlob, ShortBlobGivesTheDefaults)
{
    const Snapshot defaults = new_instance_snapshot();
    // Every length below the 496 header bytes counts as short, even 495, and the result is the
    // defaults whatever those bytes hold.
    for (size_t len : {0u, 1u, 16u, 495u}) {
        InstancePtr instance = busy_instance();
        load(*instance, Bytes(len, 0xFF));
        EXPECT_EQ(snapshot(*instance), defaults) << "length " << len;
    }
}

TEST(PresetBlob, HeaderWithNoPointsKeepsTheSettingsOnly)
{
    Blob blob;
    blob.settings(2, 5, 1, 200);
    for (int i = 0; i < kMapCount; ++i)
        blob.map(i, 1, 0, "named.hgd");
    InstancePtr instance = busy_instance();
    load(*instance, blob.bytes);

    // The settings come from the blob, while the maps and cycling state match a new instance.
    Snapshot expected = new_instance_snapshot();
    expected.key_mode = 2;
    expected.output_mode = 5;
    expected.cycle_mode = 1;
    expected.adjust_level = 200;
    EXPECT_EQ(snapshot(*instance), expected);
}

TEST(PresetBlob, ShowsTheFirstEnabledMap)
{
    struct Case {
        std::array<int32_t, kMapCount> enabled;
        int32_t expected;
    };
    // Each case lists the stored enabled words and the index expected for both current and next.
    // That index is the lowest map whose word is nonzero, or 0 when none is.
    const Case cases[] = {
        {{0, 0, 1, 0, 0, 0, 0, 0}, 2},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 0, 0, 1}, 7},
        {{1, 0, 0, 0, 0, 1, 0, 0}, 0},
        {{0, 0, 0, 0, -1, 0, 7, 0}, 4},  // any nonzero value enables, as stored
    };
    for (const Case& c : cases) {
        Blob blob;
        for (int i = 0; i < kMapCount; ++i)
            blob.map(i, c.enabled[i], 1).points({{i * 30, 0x00010101u * i, 0}});
        InstancePtr instance = busy_instance();
        // fade_pos, the dialog pointer and one working table entry get marker values that the blob
        // does not hold, to show that loading leaves them.
        instance->fade_pos.store(64);
        void* const dialog = instance->config_dialog = reinterpret_cast<void*>(0x1234);
        instance->working_table.entry[17] = 0xDEADBEEFu;
        load(*instance, blob.bytes);

        EXPECT_EQ(instance->current_map.load(), c.expected);
        EXPECT_EQ(instance->next_map.load(), c.expected);
        // Loading clears editing, which busy_instance had set.
        EXPECT_FALSE(instance->editing.load());
        for (int i = 0; i < kMapCount; ++i)
            EXPECT_EQ(instance->maps[i].enabled.load(), c.enabled[i]);
        // what the blob does not hold stays
        EXPECT_EQ(instance->fade_pos.load(), 64);
        EXPECT_EQ(instance->config_dialog, dialog);
        EXPECT_EQ(instance->working_table.entry[17], 0xDEADBEEFu);
    }
}

TEST(PresetBlob, NegativeCountGivesTheDefaultMapAndReadsOn)
{
    Blob blob;
    for (int i = 0; i < kMapCount; ++i)
        blob.map(i, 1, 1, "keep.hgd");
    // Overwrites map 3's header. A negative count gives the default map and consumes no records,
    // so map 4 reads the record right after map 2's.
    blob.map(3, 1, -5, "lost.hgd");
    for (int i = 0; i < kMapCount; ++i)
        if (i != 3)
            blob.points({{10 * i, 0x00111111u * i, i}});
    InstancePtr instance = make_instance();
    load(*instance, blob.bytes);

    const Snapshot s = snapshot(*instance);
    // The default also drops the stored enabled flag and name.
    EXPECT_EQ(s.maps[3], (MapState{0, kDefaultPoints, ""}));
    EXPECT_EQ(s.maps[4], (MapState{1, {{40, 0x00444444u, 4}}, "keep.hgd"}));
    EXPECT_EQ(s.maps[7], (MapState{1, {{70, 0x00777777u, 7}}, "keep.hgd"}));
}

TEST(PresetBlob, PointsWordsAndTrailingBytesChangeNothing)
{
    Blob plain;
    plain.settings(1, 2, 2, 3);
    for (int i = 0; i < kMapCount; ++i)
        plain.map(i, i % 2, 2, "m.hgd").points(ramp(2, 0x00050505u * i));
    // Same blob, but with a points word in every header and 100 extra bytes at the end; neither
    // may change the result.
    Blob noisy = plain;
    for (int i = 0; i < kMapCount; ++i)
        put32(noisy.bytes, 16 + 60 * i + 8, 0x9E3779B9u * (i + 1));
    for (int i = 0; i < 100; ++i)
        noisy.bytes.push_back(static_cast<unsigned char>(i * 37));

    InstancePtr a = make_instance(), b = make_instance();
    // b gets values outside the blob, which are checked unchanged after loading.
    b->fade_pos.store(40);
    b->working_table.entry[0] = 0x01020304u;
    load(*a, plain.bytes);
    load(*b, noisy.bytes);
    EXPECT_EQ(snapshot(*b), snapshot(*a));
    EXPECT_EQ(b->fade_pos.load(), 40);
    EXPECT_EQ(b->working_table.entry[0], 0x01020304u);
}

// A damaged point section: the map whose records run short gets the default
// map, and the section counts as ended, so every later map with records does
// too. Counts whose byte size does not fit 32 bits never wrap into a small one.
TEST(PresetBlob, ShortPointSectionEndsTheReading)
{
    struct Case {
        std::string name;
        std::array<int32_t, kMapCount> counts;
        size_t records;      // records present after the header
        size_t extra_bytes;  // and a partial one
        int first_default;   // maps from here with a positive count are default
    };
    // In the first case map 0 takes two records, leaving two records and 11 bytes, 35 of the 36
    // map 1 needs. So map 1 and every later map are default. In the second case the two records
    // left could serve map 2, but it is default too. 0x15555556 * 12 = 0x100000008 and 0x40000000
    // * 12 = 0x300000000; truncated to 32 bits these would read as 8 and 0.
    const Case cases[] = {
        {"map 2 one byte short", {2, 3, 1, 1, 1, 1, 1, 1}, 4, 11, 1},
        {"room left for map 3", {2, 3, 1, 1, 1, 1, 1, 1}, 4, 0, 1},
        {"map 1 short", {4, 1, 1, 1, 1, 1, 1, 1}, 3, 0, 0},
        {"no records at all", {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0, 0},
        {"count INT_MAX", {INT_MAX, 1, 1, 1, 1, 1, 1, 1}, 8, 0, 0},
        {"12 * count wraps to 8", {0x15555556, 1, 1, 1, 1, 1, 1, 1}, 8, 0, 0},
        {"12 * count wraps to 0", {0x40000000, 1, 1, 1, 1, 1, 1, 1}, 8, 0, 0},
        {"last map short", {1, 1, 1, 1, 1, 1, 1, 2}, 8, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blob blob;
        for (int i = 0; i < kMapCount; ++i)
            blob.map(i, 1, c.counts[i], "file.hgd");
        // All records come from one ramp and are split among the maps by their counts.
        blob.points(ramp(static_cast<int>(c.records), 0x00010000u));
        blob.bytes.resize(blob.bytes.size() + c.extra_bytes, 0x77);
        InstancePtr instance = busy_instance();
        load(*instance, blob.bytes);

        const Snapshot s = snapshot(*instance);
        // read counts the records used by the maps before i, so map i's expected slice starts
        // there.
        size_t read = 0;
        for (int i = 0; i < c.first_default; ++i) {
            const std::vector<MapPoint> all = ramp(static_cast<int>(c.records), 0x00010000u);
            const std::vector<MapPoint> mine(all.begin() + read, all.begin() + read + c.counts[i]);
            EXPECT_EQ(s.maps[i], (MapState{1, mine, "file.hgd"})) << "map " << i;
            read += c.counts[i];
        }
        for (int i = c.first_default; i < kMapCount; ++i)
            EXPECT_EQ(s.maps[i], (MapState{i == 0 ? 1 : 0, kDefaultPoints, ""})) << "map " << i;
    }
}

TEST(PresetBlob, CountOverTheLimitKeepsTheFirstRecordsAndReadsOn)
{
    const std::vector<MapPoint> long_map = ramp(300, 0x00000100u);
    const std::vector<MapPoint> next_map = {{7, 0x00ABCDEFu, 5}, {200, 0x00FEDCBAu, 6}};
    Blob blob;
    // Map 0 asks for 300 points, past the per-map limit; maps 2 to 7 have count 0.
    blob.map(0, 1, 300).map(1, 1, 2);
    for (int i = 2; i < kMapCount; ++i)
        blob.map(i, 0, 0);
    blob.points(long_map).points(next_map);
    InstancePtr instance = make_instance();
    load(*instance, blob.bytes);

    const Snapshot s = snapshot(*instance);
    // Only the first kMaxMapPoints records are kept, yet the rest are skipped, so map 1 starts at
    // its own records.
    EXPECT_EQ(s.maps[0].points, std::vector<MapPoint>(long_map.begin(), long_map.begin() + kMaxMapPoints));
    EXPECT_EQ(s.maps[1].points, next_map);
    // Maps 2 to 7 come back as two-point defaults, hence the 6 * 2.
    EXPECT_EQ(save(*instance).size(), 496u + 12u * (kMaxMapPoints + 2 + 6 * 2));
}

TEST(PresetBlob, LargestBlobFitsItsBound)
{
    Blob blob;
    // Every count is 1000, so each map is cut to the limit and the saved blob is the largest
    // possible.
    for (int i = 0; i < kMapCount; ++i)
        blob.map(i, 1, 1000);
    for (int i = 0; i < kMapCount; ++i)
        blob.points(ramp(1000, 0x00010000u * i));
    InstancePtr instance = make_instance();
    load(*instance, blob.bytes);
    EXPECT_EQ(save(*instance).size(), kLargestBlob);
}

TEST(PresetBlob, NameWithoutTerminatorEndsAtItsLastByte)
{
    Blob blob;
    for (int i = 0; i < kMapCount; ++i)
        blob.map(i, 1, 1, "next.hgd").points({{0, 0, 0}});
    // 48 bytes with no NUL: the stored name keeps 47 of them and ends where the terminator must
    // go.
    blob.map(0, 1, 1, std::string(48, 'A'));
    InstancePtr instance = make_instance();
    load(*instance, blob.bytes);
    EXPECT_EQ(std::string(instance->maps[0].file_name), std::string(47, 'A'));
    // Map 1's name, right after it, reads unchanged.
    EXPECT_EQ(std::string(instance->maps[1].file_name), "next.hgd");
}

// The length is compared as unsigned: a negative one is huge, and the reader
// then trusts the counts, which here match the bytes there are.
TEST(PresetBlob, NegativeLengthReadsAsAHugeOne)
{
    Blob blob;
    blob.settings(5, 9, 2, 255);
    for (int i = 0; i < kMapCount; ++i)
        blob.map(i, i == 6, 1 + i, "n.hgd").points(ramp(1 + i, 0x00020202u * i));
    InstancePtr reference = make_instance();
    load(*reference, blob.bytes);
    // As unsigned values, -1 and INT_MIN are 0xFFFFFFFF and 0x80000000, both far beyond the blob's
    // real size.
    for (int32_t len : {-1, INT_MIN}) {
        InstancePtr instance = make_instance();
        load(*instance, blob.bytes, len);
        EXPECT_EQ(snapshot(*instance), snapshot(*reference)) << "length " << len;
    }
}

}  // namespace
