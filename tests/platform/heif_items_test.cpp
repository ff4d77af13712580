// HEIF files whose derived images or headers would make libheif read past its input, recurse
// without end or allocate more than the header says are refused before libheif decodes them.
// The files are built here: a picture coded by libheif's own encoder, laid out in boxes of
// our making with the derived items (grid, iden, overlay) around it.
#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/imaging/codecs.h"
#include "platform/imaging/image_source.h"

using namespace gw;

namespace heif_items {

using ByteVector = std::vector<uint8_t>;

// Big-endian, as HEIF stores its numbers: the low `bytes` bytes of v, highest first, so put(out,
// 0x4400, 2) appends 44 00. Higher bits are dropped, which lets the callers pass wider values but
// means ids and sizes must fit their field.
void put(ByteVector& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
void put(ByteVector& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void put(ByteVector& out, const ByteVector& b) { out.insert(out.end(), b.begin(), b.end()); }

// A box is its 32-bit size, its four-letter type and its body; the size counts its own header. A
// version of 0 or more makes it a full box, with one more word of version and flags: a 2-byte body
// gives 10 bytes without a version and 14 with one.
ByteVector box(const std::string& type, const ByteVector& body, int version = -1, uint32_t flags = 0) {
    ByteVector out;
    put(out, body.size() + 8 + (version >= 0 ? 4 : 0), 4);
    put(out, type);
    if (version >= 0) put(out, uint32_t(version) << 24 | flags, 4);
    put(out, body);
    return out;
}

// A picture coded by libheif: its hvcC box and its data.
struct Coded {
    // hvcC keeps its box header, so that heifFile can put it among the properties unchanged; data
    // is the bare content of the mdat, as heifFile writes an mdat of its own around it.
    ByteVector hvcC, data;
    int width = 0, height = 0;
};

// Scans the bytes for the first occurrence of the type instead of walking the boxes, which also
// finds a box nested deep in others, as hvcC is. The size is read from the four bytes before the
// type and counts from there, so both forms end at i - 4 + size. Empty when the type does not
// occur.
ByteVector between(const ByteVector& file, const std::string& type, bool withHeader) {
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, type.data(), 4) == 0) {
            const size_t size = size_t(file[i - 4]) << 24 | size_t(file[i - 3]) << 16 | size_t(file[i - 2]) << 8 | file[i - 1];
            const size_t start = withHeader ? i - 4 : i + 4;
            return ByteVector(file.begin() + ptrdiff_t(start), file.begin() + ptrdiff_t(i - 4 + size));
        }
    return {};
}

// The write callback of heif_writer: `out` is the user data given to heif_context_write, here the
// ByteVector that collects the file. It adds to the end, so the file may arrive in one call or
// several.
heif_error append(heif_context*, const void* data, size_t size, void* out) {
    auto* bytes = static_cast<ByteVector*>(out);
    bytes->insert(bytes->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A gradient coded by libheif's HEVC encoder.
Coded codedPicture(int width, int height) {
    // Encodes a whole file and cuts the two parts out of it. Without an HEVC encoder the file
    // stays empty, and so do both parts; the tests ask for the encoder first and skip.
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    ByteVector file;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 80);
        heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // x counts bytes, three to a pixel, and rows start a stride apart, which may be more than
        // width * 3. The values wrap at 256.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x) plane[size_t(y) * size_t(stride) + size_t(x)] = uint8_t(x + 2 * y);
        heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
        heif_writer writer{1, append};
        heif_context_write(ctx, &writer, &file);
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(ctx);
    return {between(file, "hvcC", true), between(file, "mdat", false), width, height};
}

// One item as heifFile lays it out. `coded` decides where the data goes and whether an hvcC is
// attached; it is a borrowed pointer, so the Coded must outlive the item. An item without ispe
// gets no size property, and one without inputs no reference. The fields are filled by position in
// the tests, so their order matters.
struct Item {
    uint32_t id = 0;
    std::string type;
    ByteVector data;  // in the idat for derived items, in the mdat for coded ones
    std::optional<std::pair<uint32_t, uint32_t>> ispe;
    std::vector<uint32_t> inputs;  // dimg
    const Coded* coded = nullptr;
};

// Lays out ftyp, meta and mdat. The iloc inside meta holds file offsets into the mdat that follows
// it, so the meta box is built twice: once to learn its size, then with the true start of the
// data. Item ids, item counts and input counts are written in 16 bits.
ByteVector heifFile(const std::vector<Item>& items, uint32_t primary) {
    auto metaBox = [&](uint64_t mdatStart) {
        ByteVector hdlr, pitm, iinf, iref, ipco, ipma, idat, iloc;
        put(hdlr, 0, 4);
        put(hdlr, "pict");
        hdlr.resize(hdlr.size() + 13);  // reserved, and an empty name
        put(pitm, primary, 2);
        put(iinf, items.size(), 2);
        uint64_t mdatAt = mdatStart;
        // The four nibbles are the sizes of offset, length, base offset and index: 4, 4, 0 and 0.
        // The last two fields are therefore left out of the entries below, which are 16 bytes
        // each.
        put(iloc, 0x4400, 2);  // 4-byte offsets and lengths
        put(iloc, items.size(), 2);
        put(ipma, items.size(), 4);
        for (const auto& item : items) {
            ByteVector infe;
            put(infe, item.id, 2);
            put(infe, 0, 2);
            put(infe, item.type);
            put(infe, 0, 1);
            put(iinf, box("infe", infe, 2));
            // A dimg reference goes from the derived item to its inputs, in the order given; for a
            // grid or an overlay that order says which picture is which tile or layer.
            if (!item.inputs.empty()) {
                ByteVector ref;
                put(ref, item.id, 2);
                put(ref, item.inputs.size(), 2);
                for (uint32_t input : item.inputs) put(ref, input, 2);
                put(iref, box("dimg", ref));
            }
            put(iloc, item.id, 2);
            put(iloc, item.coded ? 0 : 1, 2);  // construction method: the file, or the idat
            put(iloc, 0, 2);
            put(iloc, 1, 2);
            // A coded item's offset counts from the start of the file, a derived one's from the
            // start of the idat's content. idat.size() is that offset only because it is read
            // before the item's own data is added below.
            put(iloc, item.coded ? mdatAt : idat.size(), 4);
            put(iloc, item.data.size(), 4);
            // Moves on to where the next coded item's data will lie. This must follow the same
            // order as the loop that fills the mdat; two items sharing one Coded each get their
            // own copy of its data.
            if (item.coded) mdatAt += item.data.size();
            else put(idat, item.data);
        }
        // Properties: each item's hvcC, then its ispe.
        uint32_t index = 0;
        // ipma refers to properties by their place in ipco, counting from 1, so index must grow
        // with each box put there. Two pictures and a grid give hvcC 1, ispe 2, hvcC 3, ispe 4 and
        // ispe 5.
        for (const auto& item : items) {
            std::vector<uint8_t> indices;
            if (item.coded) {
                put(ipco, item.coded->hvcC);
                // The top bit marks the property as essential: a reader that does not understand
                // the decoder configuration must not decode the item. The other seven bits are the
                // index, so this form reaches 127 properties.
                indices.push_back(uint8_t(0x80 | ++index));
            }
            if (item.ispe) {
                ByteVector ispe;
                put(ispe, item.ispe->first, 4);
                put(ispe, item.ispe->second, 4);
                put(ipco, box("ispe", ispe, 0));
                indices.push_back(uint8_t(++index));
            }
            put(ipma, item.id, 2);
            put(ipma, indices.size(), 1);
            for (uint8_t i : indices) put(ipma, i, 1);
        }
        ByteVector iprp = box("ipco", ipco);
        put(iprp, box("ipma", ipma, 0));
        ByteVector meta = box("hdlr", hdlr, 0);
        put(meta, box("pitm", pitm, 0));
        put(meta, box("iinf", iinf, 0));
        if (!iref.empty()) put(meta, box("iref", iref, 0));
        put(meta, box("iprp", iprp));
        put(meta, box("idat", idat));
        // Version 1, as version 0 of iloc has no construction method field and could not place the
        // derived items' data in the idat.
        put(meta, box("iloc", iloc, 1));
        return box("meta", meta, 0);
    };
    ByteVector ftypBody;
    put(ftypBody, "heic");
    put(ftypBody, 0, 4);
    put(ftypBody, "mif1heic");
    ByteVector file = box("ftyp", ftypBody);
    // Only the length of this first one is used. It equals that of the second because each offset
    // takes four bytes whatever its value.
    const ByteVector sized = metaBox(0);
    // The coded data starts after the ftyp box (24 bytes), the meta box and the 8-byte header of
    // the mdat.
    put(file, metaBox(file.size() + sized.size() + 8));
    ByteVector mdat;
    for (const auto& item : items)
        if (item.coded) put(mdat, item.data);
    put(file, box("mdat", mdat));
    return file;
}

// The header size is the coded size unless ispe is given; a different one makes a file whose
// header contradicts its picture. The item keeps the address of `coded`, so a temporary must not
// be passed.
Item picture(uint32_t id, const Coded& coded, std::optional<std::pair<uint32_t, uint32_t>> ispe = std::nullopt) {
    Item item{id, "hvc1", coded.data, ispe ? ispe : std::make_pair(uint32_t(coded.width), uint32_t(coded.height)), {},
              &coded};
    return item;
}

// An overlay paints its inputs on a canvas of width x height, with one (x, y) offset for each
// input in the order of `inputs`. The ispe repeats the canvas, so that a refusal comes from the
// placement and not from the size.
Item overlay(uint32_t id, uint32_t width, uint32_t height, std::vector<std::pair<int, int>> at,
             std::vector<uint32_t> inputs) {
    ByteVector d;
    // The flags bit for 32-bit fields is clear, so canvas sizes and offsets below take two bytes
    // each.
    put(d, 0, 2);  // version 0, 16-bit fields
    put(d, 0xFFFF, 2);
    put(d, 0, 2);
    put(d, 0, 2);
    put(d, 0xFFFF, 2);  // fill colour
    put(d, width, 2);
    put(d, height, 2);
    for (auto [x, y] : at) {
        // Offsets are signed: -32 is stored as 0xFFE0.
        put(d, uint16_t(int16_t(x)), 2);
        put(d, uint16_t(int16_t(y)), 2);
    }
    return {id, "iovl", d, std::make_pair(width, height), std::move(inputs), nullptr};
}

// The canvas in the item's data and the size in its ispe are separate arguments, so that a test
// can make them disagree. Nothing here compares rows * columns with the number of inputs either.
Item grid(uint32_t id, int rows, int columns, uint32_t width, uint32_t height, std::vector<uint32_t> inputs,
          std::pair<uint32_t, uint32_t> ispe) {
    ByteVector d;
    put(d, 0, 2);
    // The format stores rows and columns less one: 1 x 2 tiles become the bytes 0 and 1.
    put(d, rows - 1, 1);
    put(d, columns - 1, 1);
    put(d, width, 2);
    put(d, height, 2);
    return {id, "grid", d, ispe, std::move(inputs), nullptr};
}

// A chain of iden items above the picture (item 1): the top one is item links + 1.
std::vector<Item> idenChain(const Coded& coded, uint32_t links) {
    // With 3 links the items are 1 to 4, each iden naming the one before it, and the primary to
    // pass to heifFile is 4. The iden items carry no data, so their extents have length 0.
    std::vector<Item> items{picture(1, coded)};
    for (uint32_t i = 2; i <= links + 1; ++i)
        items.push_back({i, "iden", {}, std::make_pair(uint32_t(coded.width), uint32_t(coded.height)), {i - 1}, nullptr});
    return items;
}

struct Outcome {
    std::shared_ptr<PlatformImage> image;
    std::string error;
    int64_t headerWidth = 0, headerHeight = 0;
};

// Reads the header's size before asking for the pixels, so an Outcome tells what the file claimed
// even when no image came out, and the error then says why.
Outcome decode(const ByteVector& file) {
    auto source = ImageSource::createWithData(file);
    Outcome out;
    out.headerWidth = source->properties()[ImageProperty::kPixelWidth].toInt();
    out.headerHeight = source->properties()[ImageProperty::kPixelHeight].toInt();
    GWError error;
    out.image = source->createImage(&error);
    out.error = error.description;
    return out;
}

}  // namespace heif_items

TEST(HEIFItems, DerivedImagesAndPicturesMatchingTheirHeadersDecode) {
    using namespace heif_items;
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const Coded small = codedPicture(64, 64);
    ASSERT_FALSE(small.hvcC.empty());
    ASSERT_FALSE(small.data.empty());
    struct Case {
        const char* name;
        std::vector<Item> items;
        uint32_t primary;
        int width, height;
    };
    // The grids join two 64 x 64 tiles to 128 x 64; the cropping one shows that tiles may reach
    // past a 100 x 50 canvas. The chain has exactly the permitted number of links, the counterpart
    // of the refused chain with one more in the next test.
    const Case cases[] = {
        {"the coded picture alone", {picture(1, small)}, 1, 64, 64},
        {"an overlay of it at the canvas's corner", {picture(1, small), overlay(2, 64, 64, {{0, 0}}, {1})}, 2, 64, 64},
        {"a grid of two of it", {picture(1, small), picture(2, small), grid(3, 1, 2, 128, 64, {1, 2}, {128, 64})}, 3,
         128, 64},
        {"a grid cropping its tiles", {picture(1, small), picture(2, small), grid(3, 1, 2, 100, 50, {1, 2}, {100, 50})},
         3, 100, 50},
        {"a chain of iden items as long as allowed", idenChain(small, codecs::kMostHEIFDerivations), codecs::kMostHEIFDerivations + 1, 64, 64},
    };
    for (const auto& c : cases) {
        const Outcome out = decode(heifFile(c.items, c.primary));
        ASSERT_TRUE(out.image) << c.name << ": " << out.error;
        EXPECT_EQ(out.image->width, c.width) << c.name;
        EXPECT_EQ(out.image->height, c.height) << c.name;
        EXPECT_EQ(out.headerWidth, c.width) << c.name;
        EXPECT_EQ(out.headerHeight, c.height) << c.name;
    }
}

// Each refused before libheif decodes it, with its reason; on libheif alone the overlay reads
// past its input, the chain recurses once a link (10,000 overflow the stack), the grid's
// canvas is allocated at its own size and the pictures come out larger than their headers.
TEST(HEIFItems, FilesLibheifWouldDecodeUnsafelyOrFalselyAreRefused) {
    using namespace heif_items;
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const Coded small = codedPicture(64, 64), large = codedPicture(256, 256);
    std::vector<Item> crowd{picture(1, small)};
    // One picture and kMostHEIFItems others: one item more than the limit. The extra items have no
    // size and no inputs, so only their number is out of order.
    for (uint32_t id = 2; id <= codecs::kMostHEIFItems + 1; ++id) crowd.push_back({id, "mime", {1}, {}, {}, nullptr});
    struct Case {
        const char* name;
        std::vector<Item> items;
        uint32_t primary;
        const char* why;
    };
    // Each file breaks one rule and keeps the others near it. The overlay at 16 ends at 16 + 64 =
    // 80 on a canvas 64 wide; the 128 x 64 canvas agrees with its ispe but has a single 64 x 64
    // tile; the 2 x 2 grid needs four pictures and names one.
    const Case cases[] = {
        {"an overlay placing its picture at a negative offset",
         {picture(1, small), overlay(2, 64, 64, {{-32, -32}}, {1})}, 2, "outside its canvas"},
        {"an overlay placing its picture past the canvas's edge",
         {picture(1, small), overlay(2, 64, 64, {{16, 0}}, {1})}, 2, "outside its canvas"},
        {"a chain of iden items one link too long", idenChain(small, codecs::kMostHEIFDerivations + 1),
         codecs::kMostHEIFDerivations + 2, "chains deeper than"},
        {"iden items in a loop",
         {picture(1, small), {2, "iden", {}, std::make_pair(64u, 64u), {3}, nullptr},
          {3, "iden", {}, std::make_pair(64u, 64u), {2}, nullptr}},
         2, "in a loop"},
        {"a grid whose canvas is larger than its header",
         {picture(1, small), grid(2, 1, 1, 4096, 4096, {1}, {64, 64})}, 2, "grid's canvas is 4096 x 4096"},
        {"a grid whose tiles do not cover its canvas",
         {picture(1, small), grid(2, 1, 1, 128, 64, {1}, {128, 64})}, 2, "do not cover"},
        {"a grid naming fewer tiles than its rows and columns",
         {picture(1, small), grid(2, 2, 2, 128, 128, {1}, {128, 128})}, 2, "names 1 pictures"},
        {"a picture coded far larger than its header", {picture(1, large, std::make_pair(16u, 16u))}, 1,
         "coded at 256 x 256 pixels where its header gives 16 x 16"},
        {"a picture coded a little larger than its header", {picture(1, small, std::make_pair(1u, 1u))}, 1,
         "decodes to 64 x 64 pixels where its header gives 1 x 1"},
        {"more items than a photo holds", crowd, 1, "items, more than"},
    };
    for (const auto& c : cases) {
        const Outcome out = decode(heifFile(c.items, c.primary));
        // The message is built only when the expectation fails, which is when there is an image,
        // so reading its size here does not touch a null pointer.
        EXPECT_FALSE(out.image) << c.name << ": decoded " << out.image->width << " x " << out.image->height
                                << " where the header gives " << out.headerWidth << " x " << out.headerHeight;
        // Checks the reason too: a file turned away for some other cause, such as a mistake in how
        // it was built, would otherwise pass as refused.
        EXPECT_NE(out.error.find(c.why), std::string::npos) << c.name << ": " << out.error;
    }
}

// The checks read what libheif's own encoders write: HEVC and AV1, with and without alpha (an
// auxiliary picture), at sizes that are not whole coding blocks.
TEST(HEIFItems, FilesLibheifWritesAreNotRefused) {
    using namespace heif_items;
    for (auto format : {heif_compression_HEVC, heif_compression_AV1})
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::string(format == heif_compression_AV1 ? "AV1" : "HEVC") + (alpha ? " with alpha" : ""));
            // Passes over this format alone, so a libheif with just one of the two encoders still
            // tests that one.
            if (!heif_have_encoder_for_format(format)) continue;
            heif_context* ctx = heif_context_alloc();
            heif_encoder* encoder = nullptr;
            heif_image* image = nullptr;
            ASSERT_EQ(heif_context_get_encoder_for_format(ctx, format, &encoder).code, heif_error_Ok);
            heif_encoder_set_lossy_quality(encoder, 80);
            // Both sides are odd, so the coded blocks cover more than the picture and the checks
            // must allow for the surplus. `channels` is also the bytes per pixel in the fill loop.
            const int w = 37, h = 21, channels = alpha ? 4 : 3;
            heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              &image);
            heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
            int stride = 0;
            uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * channels; ++x) plane[size_t(y) * size_t(stride) + size_t(x)] = uint8_t(x * 3 + y);
            ASSERT_EQ(heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code, heif_error_Ok);
            ByteVector file;
            heif_writer writer{1, append};
            heif_context_write(ctx, &writer, &file);
            heif_image_release(image);
            heif_encoder_release(encoder);
            heif_context_free(ctx);
            // Asks the check by itself first, where an empty string means no objection, and then
            // decodes, which must give the picture's own 37 x 21 and not the padded coded size.
            EXPECT_EQ(codecs::heifRefusal(file, ImageSource::maxPixelCount()), "");
            const Outcome out = decode(file);
            ASSERT_TRUE(out.image) << out.error;
            EXPECT_EQ(out.image->width, w);
            EXPECT_EQ(out.image->height, h);
        }
}

// libheif parses a file once for the steps of a decode: its header for the properties, its
// pixels, and another source of the same bytes (as a thumbnail's); a file of many items would
// otherwise pay for its parse at each step. Other bytes, or the parse let go, are parsed anew.
TEST(HEIFItems, AFileIsParsedOnceForTheStepsOfADecode) {
    using namespace heif_items;
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) GTEST_SKIP() << "libheif has no HEVC encoder here";
    const Coded small = codedPicture(64, 64);
    const ByteVector one = heifFile({picture(1, small)}, 1);
    const ByteVector two = heifFile({picture(1, small), picture(2, small), grid(3, 1, 2, 128, 64, {1, 2}, {128, 64})}, 3);
    // Lets go of a parse an earlier test may have left. The count is a running total for the
    // process, so parses() works with the difference from here.
    codecs::forgetParsedHEIF();
    const size_t before = codecs::heifParseCount();
    auto parses = [&] { return codecs::heifParseCount() - before; };

    // decode takes two steps, the properties and the pixels, and the second source of equal bytes
    // takes two more; together they may cost one parse.
    const Outcome first = decode(one);
    ASSERT_TRUE(first.image) << first.error;
    auto thumbnailSource = ImageSource::createWithData(one);
    EXPECT_EQ(thumbnailSource->properties()[ImageProperty::kPixelWidth].toInt(), 64);
    ASSERT_TRUE(thumbnailSource->createImage());
    EXPECT_EQ(parses(), 1u);

    const Outcome other = decode(two);
    ASSERT_TRUE(other.image) << other.error;
    EXPECT_EQ(other.image->width, 128);
    EXPECT_EQ(parses(), 2u);

    // The same bytes as just before, so without this call the kept parse would answer and the
    // count would stay at 2. The pixels must then match those of the earlier decode, row padding
    // included.
    codecs::forgetParsedHEIF();
    const Outcome again = decode(two);
    ASSERT_TRUE(again.image) << again.error;
    EXPECT_EQ(parses(), 3u);
    EXPECT_EQ(std::memcmp(again.image->pixels.get(), other.image->pixels.get(),
                          other.image->bytesPerRow * size_t(other.image->height)),
              0);
}
