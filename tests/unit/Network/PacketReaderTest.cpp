/*
 * Checks CPacketReader over in-memory packet bodies. It covers chained reads of fixed-size values
 * and of length-prefixed text, and a failure state that sticks after a field is cut short. It also
 * checks the inclusive bounds on text with a four-byte length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/VantorStream.h"
#include "Network/PacketReader.h"

using namespace Vantor3D;

namespace
{

using Bytes = std::vector<uint8_t>;

// A read-only window onto the bytes, as the transport hands a body over.
Strong<Stream> Body(Bytes& bytes)
{
	// The stream reads the vector's own storage, so each vector must outlive the stream made from
	// it.
	return Strong<Stream>::Adopt(new CMemoryStream(bytes.data(), bytes.size(), CMemoryStream::MODE_READ));
}

TEST(PacketReader, ReadsWholeFieldsInOrder)
{
	// In order the bytes hold: u8 7; u16 0x1234, least significant byte first; the float 1.0 as
	// little-endian IEEE 754; text whose length 3 fits in one byte; then sized text with a
	// four-byte length of 2. All 17 bytes are consumed.
	Bytes bytes = {7, 0x34, 0x12, 0, 0, 0x80, 0x3F, 3, 'a', 'b', 'c', 2, 0, 0, 0, 'h', 'i'};
	Strong<Stream> pBody = Body(bytes);
	CPacketReader reader(pBody);
	uint8_t ucFlags = 0;
	uint16_t usValue = 0;
	float fValue = 0.0f;
	std::string text;
	std::string sized;
	reader.Read(ucFlags).Read(usValue).Read(fValue).ReadText(text).ReadSizedText(sized, 1, 16);
	ASSERT_TRUE(reader.Ok());
	EXPECT_EQ(ucFlags, 7);
	EXPECT_EQ(usValue, 0x1234);
	EXPECT_EQ(fValue, 1.0f);
	EXPECT_EQ(text, "abc");
	EXPECT_EQ(sized, "hi");
	EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(PacketReader, AFieldCutShortFailsAndLeavesEveryLaterOutputAlone)
{
	struct tCase
	{
		const char* m_szName;
		bool m_bText;
		Bytes m_Body;
	};
	const tCase cases[] = {
		{"u32 with three of its four bytes", false, {1, 2, 3}},
		{"u32 of an empty body", false, {}},
		{"text longer than what is left", true, {5, 'a', 'b'}},
		{"varint that never ends", true, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szName);
		// Copied because Body needs a non-const vector that stays alive as long as the reader.
		Bytes bytes = c.m_Body;
		Strong<Stream> pBody = Body(bytes);
		CPacketReader reader(pBody);
		uint32_t uValue = 99;
		std::string text = "kept";
		if (c.m_bText)
			reader.ReadText(text);
		else
			reader.Read(uValue);
		EXPECT_FALSE(reader.Ok());
		EXPECT_EQ(uValue, 99u);
		EXPECT_EQ(text, "kept");
		uint8_t ucLater = 42;
		// The failure sticks: a later read leaves its output alone and Ok stays false.
		EXPECT_FALSE(reader.Read(ucLater).Ok());
		EXPECT_EQ(ucLater, 42);
	}
}

TEST(PacketReader, SizedTextOutsideItsBoundsFails)
{
	struct tCase
	{
		uint32_t m_uLength;
		bool m_bOk;
	};
	// Bounds 1 to 4 are inclusive. 0 is below the minimum, and 5 is above the maximum even though
	// the body holds 8 more bytes. 0xFFFFFFFF fails too, and on failure the text stays empty.
	const tCase cases[] = {{0, false}, {1, true}, {4, true}, {5, false}, {0xFFFFFFFF, false}};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_uLength);
		Bytes bytes(4 + 8, 'x');
		// The length goes into the first four bytes in host byte order, followed by eight 'x'
		// bytes.
		memcpy(bytes.data(), &c.m_uLength, 4);
		Strong<Stream> pBody = Body(bytes);
		CPacketReader reader(pBody);
		std::string text;
		EXPECT_EQ(reader.ReadSizedText(text, 1, 4).Ok(), c.m_bOk);
		EXPECT_EQ(text.size(), c.m_bOk ? c.m_uLength : 0u);
	}
}

} // namespace
