#include <gtest/gtest.h>

#include "platform/md5.h"

TEST(MD5, MatchesRFC1321Vectors) {
    EXPECT_EQ(gw::MD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(gw::MD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(gw::MD5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // The key of a path is the digest of its bytes (printf %s /a/b.jpg | md5sum).
    EXPECT_EQ(gw::MD5("/a/b.jpg"), "13b7cf79c88a1e69c00837221ab2ea93");
}

TEST(MD5, HashesRawBytesAndStopsStringsAtNul) {
    const unsigned char notUTF8[] = {'/', 0xff, 0xfe};
    EXPECT_EQ(gw::MD5(notUTF8, sizeof notUTF8), gw::MD5(std::string("/\xff\xfe")));
    EXPECT_EQ(gw::MD5(std::string("abc\0def", 7)), gw::MD5("abc"));
    EXPECT_NE(gw::MD5("abc\0def", 7), gw::MD5("abc"));
}
