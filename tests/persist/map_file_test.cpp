/*
 * Tests the map file format: a four-character magic, a little-endian 32-bit count, then twelve
 * bytes per record, holding position, color and id as little-endian 32-bit values. Files built by
 * hand with file() are compared with what encode_map_file writes. They are also fed to
 * decode_map_file through a buffer of exactly their length, so ASan flags any read past the end.
 * The cases cover the round trip, trailing bytes, counts of zero or less, the kMaxMapPoints cap
 * and the refusal of damaged files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "persist/map_file.h"
#include "support/instance.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Files written by hand, field by field.
Bytes file(const char* magic, uint32_t count, const std::vector<MapPoint>& records)
{
    Bytes bytes(magic, magic + std::strlen(magic));
    // Writes the low byte first, so the bytes do not depend on the host's byte order.
    auto append32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    append32(count);
    for (const MapPoint& p : records) {
        // Negative positions and ids are written as their two's-complement bits; for example, -4
        // becomes FC FF FF FF.
        append32(static_cast<uint32_t>(p.position));
        append32(p.color);
        append32(static_cast<uint32_t>(p.id));
    }
    return bytes;
}

Bytes encode(const std::vector<MapPoint>& points)
{
    // With the header and twelve bytes per record, two records take 32 bytes and three take 44.
    Bytes bytes(map_file_size(static_cast<int32_t>(points.size())));
    encode_map_file(points.data(), static_cast<int32_t>(points.size()), bytes.data());
    return bytes;
}

bool decode(const Bytes& bytes, std::vector<MapPoint>& points)
{
    DecodedMap decoded;
    // A copy of exactly the bytes, not one more, so that ASan sees any read
    // past the end (an empty input is an allocation of 0 bytes).
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // On failure, points is left untouched.
    if (!decode_map_file(exact.get(), bytes.size(), decoded))
        return false;
    points.assign(decoded.points, decoded.points + decoded.point_count);
    return true;
}

TEST(MapFile, DefaultMapIsThirtyTwoBytes)
{
    const Bytes bytes = encode({kDefaultMap[0], kDefaultMap[1]});
    EXPECT_EQ(bytes, file("HGD1", 2, {{0, 0x000000, 0}, {255, 0xFFFFFF, 1}}));
    EXPECT_EQ(bytes.size(), 32u);
}

TEST(MapFile, RoundTripKeepsRecordsInOrder)
{
    // A position outside 0-255 and a repeated id 7 come back unchanged, so decoding neither clamps
    // positions nor removes duplicates.
    const std::vector<MapPoint> points = {{0, 0x102030, 7}, {100, 0xFF000000u, 3}, {-4, 0x00FF00, 7}};
    const Bytes bytes = encode(points);
    EXPECT_EQ(bytes.size(), 44u);
    std::vector<MapPoint> back;
    ASSERT_TRUE(decode(bytes, back));
    EXPECT_EQ(back, points);  // as stored: odd positions and a shared id included
}

TEST(MapFile, TrailingBytesAreIgnored)
{
    Bytes bytes = file("HGD1", 1, {{9, 0x123456, 4}});
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    std::vector<MapPoint> back;
    ASSERT_TRUE(decode(bytes, back));
    EXPECT_EQ(back, (std::vector<MapPoint>{{9, 0x123456, 4}}));
}

TEST(MapFile, CountOfZeroOrLessGivesTheDefaultMap)
{
    // These counts are 0, -1 and INT_MIN when read as int32; each one gives the default map even
    // though no records follow.
    for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        std::vector<MapPoint> back;
        ASSERT_TRUE(decode(file("HGD1", count, {}), back)) << count;
        EXPECT_EQ(back, (std::vector<MapPoint>{kDefaultMap[0], kDefaultMap[1]}));
    }
}

TEST(MapFile, MoreThanTheBoundKeepsTheFirstRecords)
{
    std::vector<MapPoint> many;
    // Positions wrap with i % 256 to stay in range, and ids equal the index, so the kept prefix
    // can be told apart.
    for (int i = 0; i < kMaxMapPoints + 3; ++i)
        many.push_back({i % 256, static_cast<uint32_t>(i), i});
    std::vector<MapPoint> back;
    ASSERT_TRUE(decode(file("HGD1", static_cast<uint32_t>(many.size()), many), back));
    EXPECT_EQ(back, std::vector<MapPoint>(many.begin(), many.begin() + kMaxMapPoints));
}

TEST(MapFile, DamagedFilesAreRefused)
{
    const MapPoint p{1, 2, 3};
    Bytes cut_record = file("HGD1", 2, {p, p});
    // Dropping the last byte leaves the second record with only 11 of its 12 bytes.
    cut_record.pop_back();
    // For the overflow case, 0x15555556 times 12 is 0x100000008, which wraps to 8 in 32 bits,
    // fewer bytes than the one record present; 0x7FFFFFFF is the largest positive count.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"three bytes of magic", {'H', 'G', 'D'}},
        {"fourth magic byte '2'", file("HGD2", 1, {p})},
        {"lower-case magic", file("hgd1", 1, {p})},
        {"magic without a count", {'H', 'G', 'D', '1'}},
        {"count cut short", {'H', 'G', 'D', '1', 1, 0}},
        {"fewer records than the count", file("HGD1", 3, {p, p})},
        {"last record cut short", cut_record},
        {"count whose byte size overflows 32 bits", file("HGD1", 0x15555556u, {p})},
        {"largest count", file("HGD1", 0x7FFFFFFFu, {p})},
    };
    for (const auto& c : cases) {
        std::vector<MapPoint> back;
        EXPECT_FALSE(decode(c.bytes, back)) << c.what;
    }
}

}  // namespace
