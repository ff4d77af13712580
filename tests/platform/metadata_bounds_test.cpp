// Metadata that would cost exiv2 far more than the file holds is left out before exiv2 reads
// it, and metadata that an exported file cannot hold never costs the photo: the pixels and
// the rest of the metadata stay.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/imaging/codecs.h"
#include "platform/imaging/image_destination.h"
#include "platform/imaging/image_source.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace gw;

namespace metadata_bounds {

using ByteVector = std::vector<uint8_t>;

void putLE(ByteVector& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putBE(ByteVector& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A 16 x 12 PNG of ours with the chunks given inserted before its IEND.
ByteVector pngWith(const std::vector<std::pair<std::string, ByteVector>>& chunks) {
    PlatformImage image;
    image.width = 16, image.height = 12, image.bitsPerComponent = 8;
    image.layout = {ColorModel::RGB, 1, PixelLayout::Alpha::None};
    EXPECT_TRUE(image.allocate());
    for (int64_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.bytesPerRow; ++x) image.row(y)[x] = uint8_t(x * 5 + size_t(y) * 9);
    auto encoded = ImageDestination::encode(image, "public.png", Value());
    EXPECT_TRUE(encoded.ok());
    ByteVector png(encoded->begin(), encoded->end() - 12);
    for (const auto& [type, data] : chunks) {
        putBE(png, data.size(), 4);
        const size_t start = png.size();
        png.insert(png.end(), type.begin(), type.end());
        png.insert(png.end(), data.begin(), data.end());
        putBE(png, crc32(png.data() + start, png.size() - start), 4);
    }
    png.insert(png.end(), encoded->end() - 12, encoded->end());
    return png;
}

// An EXIF block whose first directory has Make "Kestrel" and `sharing` undefined values that
// all name one range of `shared` bytes.
ByteVector exifBlock(size_t sharing, size_t shared) {
    ByteVector b;
    b.insert(b.end(), {'I', 'I', '*', 0});
    putLE(b, 8, 4);
    const size_t entries = sharing + 1;
    const size_t values = 8 + 2 + entries * 12 + 4;
    putLE(b, entries, 2);
    putLE(b, 0x010F, 2);  // Make
    putLE(b, 2, 2);
    putLE(b, 8, 4);
    putLE(b, values, 4);
    for (size_t i = 0; i < sharing; ++i) {
        putLE(b, 0xC000 + i, 2);
        putLE(b, 7, 2);
        putLE(b, shared, 4);
        putLE(b, values + 8, 4);
    }
    putLE(b, 0, 4);
    const std::string make("Kestrel", 8);
    b.insert(b.end(), make.begin(), make.end());
    b.resize(b.size() + shared, 0x55);
    return b;
}

// An XMP packet with a rating and `extra` more properties.
std::string xmpPacket(size_t extra, const std::string& description = {}) {
    std::string p = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:k=\"http://example.com/k/\" xmp:Rating=\"4\">";
    if (!description.empty())
        p += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + description + "</rdf:li></rdf:Alt></dc:description>";
    for (size_t i = 0; i < extra; ++i) p += "<k:p" + std::to_string(i) + ">v</k:p" + std::to_string(i) + ">";
    p += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    return p;
}

ByteVector iTXt(const std::string& packet) {
    ByteVector d;
    for (char c : std::string("XML:com.adobe.xmp")) d.push_back(uint8_t(c));
    d.insert(d.end(), {0, 0, 0, 0, 0});  // no compression, no language, no translated keyword
    d.insert(d.end(), packet.begin(), packet.end());
    return d;
}

// An 80 x 60 TIFF with Make "Kestrel" and the XMP packet given, written by libtiff.
ByteVector tiffWithXMP(const std::string& packet) {
    const auto path = std::filesystem::path(::testing::TempDir()) / ("xmp-" + std::to_string(::getpid()) + ".tiff");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_TRUE(t);
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 80);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 60);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_MAKE, "Kestrel");
    TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
    ByteVector row(80 * 3);
    for (uint32_t y = 0; y < 60; ++y) {
        for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x + y);
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    FILE* f = std::fopen(path.c_str(), "rb");
    ByteVector bytes(std::filesystem::file_size(path));
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    std::filesystem::remove(path);
    return bytes;
}

struct Read {
    std::string make, xmp;
    bool decodes = false;
};

Read readBack(const ByteVector& file) {
    auto source = ImageSource::createWithData(file);
    Read r;
    const Value& p = source->properties();
    r.make = p["{TIFF}"]["Make"].toString();
    r.xmp = p[ImageProperty::kXMPPacket].toString();
    auto image = source->createImage();
    r.decodes = image && image->width == 16 && image->height == 12;
    return r;
}

}  // namespace metadata_bounds

// 250 tags (exiv2 reads no more in a directory) naming one 200 KB range declare 50 MB, each
// copied by exiv2, twice over (1250 tags in five directories over
// 800 KB took 1.9 GB): the EXIF is left out and the rest of the file reads as before.
TEST(MetadataBounds, EXIFTagsSharingOneRangeAreLeftOutAndTheRestStays) {
    using namespace metadata_bounds;
    struct Case {
        const char* name;
        size_t sharing, shared;
        bool keepsExif;
    };
    const Case cases[] = {
        {"a few tags sharing a range", 3, 1000, true},
        {"many tags sharing a large range", 250, 200'000, false},
    };
    for (const auto& c : cases) {
        const ByteVector file = pngWith({{"eXIf", exifBlock(c.sharing, c.shared)}, {"iTXt", iTXt(xmpPacket(2))}});
        std::vector<uint8_t> copy;
        std::string why;
        ASSERT_TRUE(codecs::boundMetadata(file, copy, &why)) << c.name;
        EXPECT_EQ(copy.empty(), c.keepsExif) << c.name << ": " << why;
        const Read r = readBack(file);
        EXPECT_EQ(r.make, c.keepsExif ? "Kestrel" : "") << c.name;
        EXPECT_NE(r.xmp.find("xmp:Rating=\"4\""), std::string::npos) << c.name;
        EXPECT_TRUE(r.decodes) << c.name;
    }
}

// Openings are found wherever they start, among bytes that begin like them (pairs of I, M
// and "<x", "<r" that open nothing): each shift puts the block's header at another place in
// the file's 32-byte steps.
TEST(MetadataBounds, EveryOpeningIsFoundWhereverItStarts) {
    using namespace metadata_bounds;
    const ByteVector exif = exifBlock(250, 200'000);
    const std::string xmp = xmpPacket(6000);
    for (size_t shift = 0; shift <= 40; ++shift) {
        SCOPED_TRACE(shift);
        ByteVector filler;
        for (size_t i = 0; i < shift; ++i) filler.push_back(uint8_t("IIMM<x<rI<"[i % 10]));
        for (const bool isExif : {true, false}) {
            ByteVector file = filler;
            if (isExif) file.insert(file.end(), exif.begin(), exif.end());
            else file.insert(file.end(), xmp.begin(), xmp.end());
            file.insert(file.end(), filler.begin(), filler.end());
            std::vector<uint8_t> copy;
            std::string why;
            ASSERT_TRUE(codecs::boundMetadata(file, copy, &why));
            ASSERT_EQ(copy.size(), file.size()) << why;
            if (isExif) {
                EXPECT_NE(why.find("its EXIF values declare"), std::string::npos) << why;
                EXPECT_EQ(ByteVector(copy.begin() + ptrdiff_t(shift + 8), copy.begin() + ptrdiff_t(shift + 14)),
                          ByteVector(6, 0));
            } else {
                EXPECT_NE(why.find("its XMP packet has"), std::string::npos) << why;
                const size_t opening = shift + xmp.find("<x:xmpmeta");
                EXPECT_EQ(copy[opening], ' ');
                EXPECT_EQ(copy[opening - 1], file[opening - 1]);  // the packet's frame before it stays
            }
        }
    }
}

// The XMP toolkit's time grows with the square of a packet's properties (436 KB took 21 s):
// a packet of more than it allows is left out, the EXIF and the pixels stay.
TEST(MetadataBounds, AnXMPPacketOfTooManyPropertiesIsLeftOutAndTheRestStays) {
    using namespace metadata_bounds;
    struct Case {
        const char* name;
        size_t properties;
        bool keepsXmp;
    };
    const Case cases[] = {
        {"a photo's XMP", 50, true},
        {"a packet of more properties than allowed", 6000, false},
    };
    for (const auto& c : cases) {
        const ByteVector file = pngWith({{"eXIf", exifBlock(1, 16)}, {"iTXt", iTXt(xmpPacket(c.properties))}});
        const Read r = readBack(file);
        EXPECT_EQ(r.make, "Kestrel") << c.name;
        EXPECT_EQ(r.xmp.find("xmp:Rating=\"4\"") != std::string::npos, c.keepsXmp) << c.name;
        EXPECT_TRUE(r.decodes) << c.name;
    }
}

// One XMP property of 70 KB does not fit in a JPEG's XMP segment: the JPEG is written with
// the rest of the XMP and the EXIF, and decodes.
TEST(MetadataBounds, AJPEGExportWritesTheXMPThatFitsAndKeepsThePhoto) {
    using namespace metadata_bounds;
    const ByteVector file =
        pngWith({{"eXIf", exifBlock(1, 16)}, {"iTXt", iTXt(xmpPacket(3, std::string(70'000, 'd')))}});
    auto source = ImageSource::createWithData(file);
    auto image = source->createImage();
    ASSERT_TRUE(image);
    Value properties = source->properties();
    ASSERT_GT(properties[ImageProperty::kXMPPacket].toString().size(), 70'000u);
    auto written = ImageDestination::encode(*image, "public.jpeg", properties);
    ASSERT_TRUE(written.ok()) << written.error().description;
    auto back = ImageSource::createWithData(ByteVector(written->begin(), written->end()));
    auto decoded = back->createImage();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 16);
    EXPECT_EQ(back->properties()["{TIFF}"]["Make"].toString(), "Kestrel");
    const std::string xmp = back->properties()[ImageProperty::kXMPPacket].toString();
    auto exiv = Exiv2::ImageFactory::open(written->data(), long(written->size()));
    exiv->readMetadata();
    const Exiv2::XmpData& data = exiv->xmpData();
    auto rating = data.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
    ASSERT_NE(rating, data.end()) << xmp.substr(0, 400);
    EXPECT_EQ(rating->toString(), "4");
    EXPECT_NE(data.findKey(Exiv2::XmpKey("Xmp.k.p2")), data.end());
    EXPECT_LT(xmp.size(), 65'535u);
}

// A packet of tens of megabytes cost the program eleven times its size (parsed, encoded and
// copied for an export): the reader hands out at most 2 MB, without Photoshop's list of
// ancestor documents and the values that keep it over, and the rest of the packet stays. A
// packet within the bounds is handed out whole, ancestors and all.
TEST(MetadataBounds, AnXMPPacketIsHandedOutWithinItsBytesWithTheRestKept) {
    using namespace metadata_bounds;
    auto ancestors = [](size_t n) {
        std::string list = "<photoshop:DocumentAncestors><rdf:Bag>";
        for (size_t i = 0; i < n; ++i) list += "<rdf:li>xmp.did:" + std::to_string(1'000'000'000 + i) + "</rdf:li>";
        return list + "</rdf:Bag></photoshop:DocumentAncestors>";
    };
    // The photo's own properties beside what makes the packet large.
    auto packet = [](const std::string& description, const std::string& large) {
        return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
               "xmp:Rating=\"4\" photoshop:City=\"Lyon\"><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
               description + "</rdf:li></rdf:Alt></dc:description>" + large +
               "<dc:subject><rdf:Bag><rdf:li>tower</rdf:li></rdf:Bag></dc:subject>"
               "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    };
    struct Case {
        const char* name;
        std::string packet;
        bool keepsDescription, keepsAncestors;
    };
    const Case cases[] = {
        {"a description of 40 MB", packet(std::string(size_t(40) << 20, 'd'), ""), false, false},
        {"ancestors of 3 MB in 100,000 properties", packet("sunset", ancestors(100'000)), true, false},
        {"ancestors within the bounds", packet("sunset", ancestors(1000)), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVector file = tiffWithXMP(c.packet);
        ASSERT_GT(file.size(), c.packet.size());
        auto source = ImageSource::createWithData(file);
        const Value& properties = source->properties();
        EXPECT_EQ(properties["{TIFF}"]["Make"].toString(), "Kestrel");
        const std::string xmp = properties[ImageProperty::kXMPPacket].toString();
        EXPECT_LE(xmp.size(), size_t(2) << 20);
        Exiv2::XmpData data;
        ASSERT_EQ(Exiv2::XmpParser::decode(data, xmp), 0) << xmp.substr(0, 300);
        auto text = [&](const char* key) {
            auto it = data.findKey(Exiv2::XmpKey(key));
            return it == data.end() ? std::string("<none>") : it->toString();
        };
        EXPECT_EQ(text("Xmp.xmp.Rating"), "4");
        EXPECT_EQ(text("Xmp.photoshop.City"), "Lyon");
        EXPECT_EQ(text("Xmp.dc.subject"), "tower");
        EXPECT_EQ(text("Xmp.dc.description") != "<none>", c.keepsDescription);
        EXPECT_EQ(text("Xmp.photoshop.DocumentAncestors") != "<none>", c.keepsAncestors);
        // What is handed out is what an export writes.
        auto image = source->createImage();
        ASSERT_TRUE(image);
        auto written = ImageDestination::encode(*image, "public.tiff", properties);
        ASSERT_TRUE(written.ok()) << written.error().description;
        auto back = ImageSource::createWithData(ByteVector(written->begin(), written->end()));
        EXPECT_NE(back->properties()[ImageProperty::kXMPPacket].toString().find("Lyon"), std::string::npos);
    }
}

namespace metadata_bounds {

// A packet whose rdf:Description holds the attributes and elements given.
std::string describedPacket(const std::string& attributes, const std::string& elements) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
           "xmlns:k=\"http://example.com/k/\" xmp:Rating=\"4\"" +
           attributes + ">" + elements + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

std::string element(const std::string& name, const std::string& text) { return "<" + name + ">" + text + "</" + name + ">"; }

}  // namespace metadata_bounds

// The packet is cut in one pass over its text before exiv2 parses it (the XMP toolkit's tree
// of a 40 MB value cost the worker 530 MB): what is handed out is what the XMP toolkit's cut
// of the whole packet gave, the properties kept byte for byte, Photoshop's ancestors and the
// values over the bound left out, then the largest until the rest fits.
TEST(MetadataBounds, TheXMPCutBeforeItIsParsedKeepsWhatTheParsedCutKept) {
    using namespace metadata_bounds;
    const size_t MB = size_t(1) << 20;
    std::string ancestors = "<rdf:Bag>";
    for (size_t i = 0; i < 100'000; ++i) ancestors += "<rdf:li>xmp.did:" + std::to_string(1'000'000'000 + i) + "</rdf:li>";
    ancestors += "</rdf:Bag>";
    // Kept values that a cut reading the text loosely would spoil: markup inside a section,
    // a comment and an attribute, escapes, a struct, a language alternative.
    const std::string kept =
        element("k:Code", "<![CDATA[a <b> & </k:Code> c]]>") + "<!-- <k:Hidden>x</k:Hidden> -->" +
        element("k:Escaped", "1 &lt; 2 &amp;&amp; 3 &gt; 2") + "<k:Empty/>" +
        element("k:Place", "<rdf:Description>" + element("k:City", "Lyon") + "</rdf:Description>") +
        element("dc:title", "<rdf:Alt><rdf:li xml:lang=\"x-default\">tower</rdf:li></rdf:Alt>");
    const std::string keptAttributes = " k:Arrow=\"a > b\" k:Quote='say \"hi\"'";
    struct Case {
        const char* name;
        std::string attributes, elements;
        std::vector<const char*> leftOut;
    };
    const Case cases[] = {
        {"ancestors of 3 MB", keptAttributes, kept + element("photoshop:DocumentAncestors", ancestors),
         {"Xmp.photoshop.DocumentAncestors"}},
        {"an element value of 3 MB", keptAttributes,
         element("dc:description", "<rdf:Alt><rdf:li xml:lang=\"x-default\">" + std::string(3 * MB, 'd') +
                                       "</rdf:li></rdf:Alt>") + kept,
         {"Xmp.dc.description"}},
        {"an attribute value of 3 MB", keptAttributes + " k:Long=\"" + std::string(3 * MB, 'l') + "\"", kept,
         {"Xmp.k.Long"}},
        {"values each under the bound, the largest left out", keptAttributes,
         kept + element("k:First", std::string(MB, 'f')) + element("k:Second", std::string(MB * 9 / 10, 's')) +
             element("k:Third", std::string(MB * 8 / 10, 't')),
         {"Xmp.k.First"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packet = describedPacket(c.attributes, c.elements);
        const ByteVector file = tiffWithXMP(packet);
        std::vector<uint8_t> copy;
        std::string why;
        ASSERT_TRUE(codecs::boundMetadata(file, copy, &why));
        EXPECT_NE(why.find("is cut to"), std::string::npos) << why;
        // exiv2 copies no more than the cut: the TIFF's packet has the cut's count.
        auto exiv = Exiv2::ImageFactory::open(copy.data(), long(copy.size()));
        exiv->readMetadata();
        auto slot = exiv->exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
        ASSERT_NE(slot, exiv->exifData().end());
        EXPECT_LE(size_t(slot->size()), 2 * MB);
        exiv.reset();

        auto source = ImageSource::createWithData(file);
        const std::string xmp = source->properties()[ImageProperty::kXMPPacket].toString();
        EXPECT_EQ(source->properties()["{TIFF}"]["Make"].toString(), "Kestrel");
        // The XMP toolkit's own cut of the whole packet.
        Exiv2::XmpData data;
        ASSERT_EQ(Exiv2::XmpParser::decode(data, packet), 0);
        for (const char* key : c.leftOut)
            for (auto it = data.begin(); it != data.end();)
                it = it->key().starts_with(key) ? data.erase(it) : std::next(it);
        std::string expected;
        ASSERT_EQ(Exiv2::XmpParser::encode(expected, data,
                                           Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting),
                  0);
        Exiv2::XmpProperties::unregisterNs();
        EXPECT_EQ(xmp, expected);
        EXPECT_NE(xmp.find("Lyon"), std::string::npos);
    }
}

// A packet over the bound that the one pass cannot read (markup left open or closed twice,
// ends missing, nesting deeper than it follows) is left out, never read past its end; one
// that it can is cut, in a TIFF's directory and in a PNG's chunk alike (a packet cut short
// only in a TIFF, whose directory says where it ends). The photo, its EXIF and its pixels
// stay.
TEST(MetadataBounds, AnXMPPacketThatCannotBeCutIsLeftOutAndThePhotoStays) {
    using namespace metadata_bounds;
    const std::string large = element("k:Large", std::string(size_t(3) << 20, 'x'));
    const std::string ok = describedPacket("", large);
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<k:n>";
    for (int i = 0; i < 300; ++i) deep += "</k:n>";
    struct Case {
        const char* name;
        std::string packet;
        bool keepsRating, cutShort = false;
    };
    const Case cases[] = {
        {"a packet the pass can read", ok, true},
        {"an element closed twice", describedPacket("", large + "</k:Large>"), false},
        {"a closing tag that matches no opening", describedPacket("", large + "<k:a></k:b>"), false},
        {"an element left open", describedPacket("", large + "<k:a>"), false},
        {"a packet cut short", ok.substr(0, ok.find("</rdf:Description>")), false, true},
        {"a quote without its end", describedPacket(" k:a=\"open", large), false},
        {"an attribute without a value", describedPacket(" k:a", large), false},
        {"a comment without its end", describedPacket("", large + "<!-- and on"), false},
        {"a section without its end", describedPacket("", large + "<k:c><![CDATA[ and on"), false},
        {"a packet that ends in an opening", ok.substr(0, ok.find("</rdf:Description>") + 1), false, true},
        {"a tag without a name", describedPacket("", large + "< k:a>"), false},
        {"nesting deeper than the pass follows", describedPacket("", large + deep), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool inTIFF : {true, false}) {
            SCOPED_TRACE(inTIFF ? "TIFF" : "PNG");
            if (c.cutShort && !inTIFF) continue;
            const ByteVector file =
                inTIFF ? tiffWithXMP(c.packet) : pngWith({{"eXIf", exifBlock(1, 16)}, {"iTXt", iTXt(c.packet)}});
            std::vector<uint8_t> copy;
            ASSERT_TRUE(codecs::boundMetadata(file, copy, nullptr));
            ASSERT_EQ(copy.size(), file.size());
            const std::string run(1000, 'x');
            EXPECT_EQ(std::search(copy.begin(), copy.end(), run.begin(), run.end()), copy.end());
            auto source = ImageSource::createWithData(file);
            const std::string xmp = source->properties()[ImageProperty::kXMPPacket].toString();
            EXPECT_EQ(source->properties()["{TIFF}"]["Make"].toString(), "Kestrel");
            EXPECT_EQ(xmp.find("Rating") != std::string::npos, c.keepsRating) << xmp.substr(0, 300);
            EXPECT_EQ(xmp.find("xxxx"), std::string::npos);
            auto image = source->createImage();
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, inTIFF ? 80 : 16);
        }
    }
}

// exiv2 keeps every namespace a packet uses for the life of the process: a pooled worker
// grew with each photo. Reading a photo whose XMP has a namespace of its own, twice and on
// several threads at once, leaves it unregistered, every read having kept its properties;
// a namespace registered before the reads stays.
TEST(MetadataBounds, AnXMPNamespaceOfAPhotoIsUnregisteredOnceItIsRead) {
    using namespace metadata_bounds;
    const std::string ns = "http://example.com/t/", own = "http://example.com/own/";
    auto registered = [](const std::string& uri) { return !Exiv2::XmpProperties::prefix(uri).empty(); };
    Exiv2::XmpProperties::registerNs(own, "own");
    PlatformImage pixels;
    pixels.width = 16, pixels.height = 16, pixels.bitsPerComponent = 8;
    pixels.layout = {ColorModel::RGB, 1, PixelLayout::Alpha::None};
    ASSERT_TRUE(pixels.allocate());
    Value properties;
    properties[ImageProperty::kXMPPacket] =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:t=\"" + ns + "\" t:Tag=\"kept\"/></rdf:RDF></x:xmpmeta>";
    auto jpeg = ImageDestination::encode(pixels, "public.jpeg", properties);
    ASSERT_TRUE(jpeg.ok());
    EXPECT_FALSE(registered(ns));
    const ByteVector file(jpeg->begin(), jpeg->end());
    auto read = [&] {
        return ImageSource::createWithData(file)->properties()[ImageProperty::kXMPPacket].toString().find("kept") !=
               std::string::npos;
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(read());
        EXPECT_FALSE(registered(ns)) << round;
    }
    std::atomic<int> kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) kept += read() ? 1 : 0;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(kept, 100);
    EXPECT_FALSE(registered(ns));
    EXPECT_TRUE(registered(own));
    Exiv2::XmpProperties::unregisterNs(own);
}
