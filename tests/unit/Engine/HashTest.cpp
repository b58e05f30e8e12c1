/*
 * Tests the engine's CRC-32 name hashing and SHA-256 helpers against independent references.
 * zlib's crc32, seeded with 0, gives the expected CRC keys. Lower mirrors ASCII case folding. Hex
 * turns digest bytes into lowercase hex text for comparison with known digests.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include <zlib.h>

#include "Engine/VantorHash.h"

using namespace Vantor3D;

namespace
{

uint32_t ZlibKey(const std::string& text)
{
	return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string Lower(std::string text)
{
	for (char& c : text)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return text;
}

std::string Hex(const uint8_t* data, size_t length)
{
	static const char s_szHex[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0; i < length; ++i)
	{
		text += s_szHex[data[i] >> 4];
		text += s_szHex[data[i] & 0x0F];
	}
	return text;
}

// A fresh CRC32Hash holds the all-ones register. GetValue exposes it raw and Get returns the
// inverted result, so split input through AddData and AddString must match the one-shot HashName.
TEST(CRC32HashTest, MatchesTheStandardCheckValue)
{
	EXPECT_EQ(HashName("123456789", false), 0xCBF43926u);

	CRC32Hash hash;
	EXPECT_EQ(hash.GetValue(), 0xFFFFFFFFu);
	hash.AddData("1234", 4);
	hash.AddString("56789", false);
	EXPECT_EQ(hash.GetValue(), ~0xCBF43926u);
	EXPECT_EQ(hash.Get(), 0xCBF43926u);
}

// Null or empty input leaves the register at all ones, so the finished value is 0. A null pointer
// is skipped even with a length of 10.
TEST(CRC32HashTest, NullAndEmptyNamesHashAsNothing)
{
	EXPECT_EQ(HashName(nullptr, true), 0u);
	EXPECT_EQ(HashName("", false), 0u);

	CRC32Hash hash;
	hash.AddString(nullptr, 10, true);
	hash.AddUTF8String(nullptr, 10, false);
	EXPECT_EQ(hash.GetValue(), 0xFFFFFFFFu);
}

TEST(CRC32HashTest, CaseFoldingMakesNamesThatDifferInCaseShareAKey)
{
	EXPECT_EQ(HashName("OnPlayerJoined", true), HashName("onplayerjoined", true));
	EXPECT_EQ(HashName("OnPlayerJoined", true), HashName("onplayerjoined", false));
	EXPECT_NE(HashName("OnPlayerJoined", false), HashName("onplayerjoined", false));
	// Only ASCII letters fold: high bytes are fed unchanged.
	EXPECT_EQ(HashName("\xC4X", true), ZlibKey("\xC4x"));
}

// The 1000-byte name repeats a 31-character pattern, so folding must hold over the whole input and
// not just a prefix.
TEST(CRC32HashTest, FoldsLongNamesAcrossBufferBoundaries)
{
	std::string name;
	for (int i = 0; i < 1000; ++i)
		name += static_cast<char>("AbCdEfGhIjKlMnOpQrStUvWxYz_0129"[i % 31]);
	EXPECT_EQ(HashName(name.c_str(), true), ZlibKey(Lower(name)));
	EXPECT_EQ(HashName(name.c_str(), false), ZlibKey(name));
}

// text has a NUL at index 3. Length 7 stops there giving "abc", length 2 cuts to "ab", and length
// 0 hashes nothing, whose zlib key is 0.
TEST(CRC32HashTest, StopsAtTheLengthOrAtANul)
{
	const char text[] = "abc\0def";
	struct
	{
		size_t m_uLength;
		const char* m_szExpected;
	} cases[] = {{7, "abc"}, {3, "abc"}, {2, "ab"}, {0, ""}};
	for (const auto& c : cases)
	{
		CRC32Hash hash;
		hash.AddUTF8String(text, c.m_uLength, true);
		EXPECT_EQ(hash.Get(), ZlibKey(c.m_szExpected)) << c.m_uLength;
	}
}

// Final works straight after construction without Init, so construction leaves the object ready.
// Init makes it reusable for the 56-byte message fed as 10 bytes, then 46.
TEST(SHA256Test, MatchesPublishedDigests)
{
	uint8_t digest[CSHA256::DIGEST_SIZE];
	ASSERT_TRUE(CSHA256::Digest("abc", 3, digest));
	EXPECT_EQ(Hex(digest, sizeof(digest)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

	CSHA256 sha;
	ASSERT_TRUE(sha.Final(digest));
	EXPECT_EQ(Hex(digest, sizeof(digest)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

	// Reusable after Init, and piecewise input gives the same digest.
	const char* text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
	ASSERT_TRUE(sha.Init());
	ASSERT_TRUE(sha.Update(text, 10));
	ASSERT_TRUE(sha.Update(text + 10, strlen(text) - 10));
	ASSERT_TRUE(sha.Final(digest));
	EXPECT_EQ(Hex(digest, sizeof(digest)), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(SHA256Test, PublishedFileNameIsTheUppercaseDigestOfTheLowerCasedName)
{
	EXPECT_EQ(PublishedFileName("ABC"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
	EXPECT_EQ(PublishedFileName("abc"), PublishedFileName("AbC"));

	// For a 700-byte name the expected value is rebuilt here by lowering, digesting, hex encoding
	// and uppercasing.
	std::string name;
	for (int i = 0; i < 700; ++i)
		name += static_cast<char>('A' + i % 26);
	std::string lower = Lower(name);
	uint8_t digest[CSHA256::DIGEST_SIZE];
	ASSERT_TRUE(CSHA256::Digest(lower.data(), lower.size(), digest));
	std::string expected = Hex(digest, sizeof(digest));
	for (char& c : expected)
		c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
	EXPECT_EQ(PublishedFileName(name.c_str()), expected);
}

} // namespace
