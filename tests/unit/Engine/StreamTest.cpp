/*
 * Checks the stream layer: fixed memory streams, growable streams and windowed streams. On top of
 * these it checks the binary reader and writer with 7-bit varints, little-endian values and
 * length-prefixed strings, and the text reader and writer with byte order marks, lines and UTF-8.
 * Streams are reference counted through Strong and Weak. Writers fill a CUnlimitedStream that
 * tests rewind and read back or compare byte by byte, while readers get fixed byte vectors through
 * read-only memory streams.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/VantorStream.h"

using namespace Vantor3D;

namespace
{

// Copies the stream's bytes, from the start up to its length, for comparison.
std::vector<uint8_t> Contents(CUnlimitedStream& stream)
{
	return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetLength());
}

// Wraps the vector's bytes in a read-only memory stream without copying them, so the vector must
// outlive the stream.
Strong<CMemoryStream> ReadOnly(const std::vector<uint8_t>& bytes)
{
	return Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(bytes.data()), bytes.size(), CMemoryStream::MODE_READ));
}

} // namespace

TEST(BinaryStream, VarintLengthsMatchTheirEncodings)
{
	struct
	{
		int value;
		size_t size;
	} cases[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {2147483647, 5}, {-1, 5}};
	for (const auto& c : cases)
	{
		auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
		CBinaryWriter writer(stream);
		ASSERT_TRUE(writer.Write7BitEncodedInt(c.value));
		EXPECT_EQ(stream->GetLength(), c.size) << c.value;
		EXPECT_EQ(CBinaryWriter::Get7BitEncodedIntSize(c.value), c.size) << c.value;
		stream->Rewind();
		int iRead = 0;
		EXPECT_TRUE(CBinaryReader(stream).Read7BitEncodedInt(&iRead));
		EXPECT_EQ(iRead, c.value);
	}
}

TEST(BinaryStream, VarintKnownBytes)
{
	auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	CBinaryWriter writer(stream);
	writer.Write7BitEncodedInt(128);
	writer.Write7BitEncodedInt(300);
	// The low 7 bits come first, with the high bit marking that more bytes follow. 128 becomes
	// 0x80 0x01. 300 is 2 × 128 + 44, so it becomes 0x2C with the continuation bit, 0xAC, then
	// 0x02.
	EXPECT_EQ(Contents(*stream), (std::vector<uint8_t>{0x80, 0x01, 0xAC, 0x02}));
}

TEST(BinaryStream, VarintWithFiveContinuationBytesFails)
{
	// A fifth byte that still sets the continuation bit is rejected, and so is input that ends
	// mid-number. In both cases the output keeps its old value, 42.
	std::vector<uint8_t> bytes = {0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
	int iValue = 42;
	EXPECT_FALSE(CBinaryReader(ReadOnly(bytes)).Read7BitEncodedInt(&iValue));
	std::vector<uint8_t> truncated = {0x80, 0x80};
	EXPECT_FALSE(CBinaryReader(ReadOnly(truncated)).Read7BitEncodedInt(&iValue));
	EXPECT_EQ(iValue, 42);
}

TEST(BinaryStream, StringsAreLengthPrefixedWithoutTerminator)
{
	auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	CBinaryWriter writer(stream);
	EXPECT_TRUE(writer.WriteString(""));
	EXPECT_TRUE(writer.WriteString("abc"));
	// A null text is written as length 0 whatever length is passed, which gives the single
	// trailing 0x00.
	EXPECT_TRUE(writer.WriteString(nullptr, 5));
	EXPECT_EQ(Contents(*stream), (std::vector<uint8_t>{0x00, 0x03, 'a', 'b', 'c', 0x00}));

	stream->Rewind();
	CBinaryReader reader(stream);
	size_t uLength = 99;
	// ReadString returns a new[] buffer with a terminator even for length 0, and the length comes
	// back separately. The caller frees the buffer with delete[].
	char* pEmpty = reader.ReadString(&uLength);
	ASSERT_NE(pEmpty, nullptr);
	EXPECT_EQ(uLength, 0u);
	EXPECT_STREQ(pEmpty, "");
	delete[] pEmpty;
	char* pText = reader.ReadString(&uLength);
	ASSERT_NE(pText, nullptr);
	EXPECT_EQ(uLength, 3u);
	EXPECT_STREQ(pText, "abc");
	delete[] pText;
}

TEST(BinaryStream, StringShorterThanItsPrefixFails)
{
	// Length 10, only 4 bytes follow; a huge announced length must not be allocated either.
	for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{10, 'a', 'b', 'c', 'd'},
			 std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'x'}, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}})
	{
		// Each prefix announces more bytes than follow, so every read returns null.
		size_t uLength = 0;
		EXPECT_EQ(CBinaryReader(ReadOnly(bytes)).ReadString(&uLength), nullptr);
	}
}

TEST(BinaryStream, FixedWidthValuesAreLittleEndian)
{
	auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	CBinaryWriter writer(stream);
	writer.WriteUInt16(0x0102);
	writer.WriteInt32(-2);
	writer.WriteSingle(1.0f);
	writer.WriteBoolean(true);
	// Each value is written low byte first: 0x0102 as 02 01, -2 as FE FF FF FF, and the IEEE bits
	// of 1.0f, 0x3F800000, as 00 00 80 3F. true is one byte, 01.
	EXPECT_EQ(Contents(*stream),
		(std::vector<uint8_t>{0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x01}));

	std::vector<uint8_t> bytes = {0x07};
	CBinaryReader reader(ReadOnly(bytes));
	bool bValue = false;
	// A nonzero byte such as 0x07 reads as true. The second read finds no byte, so it fails and
	// leaves the flag untouched.
	EXPECT_TRUE(reader.ReadBoolean(bValue));
	EXPECT_TRUE(bValue);
	bValue = false;
	EXPECT_FALSE(reader.ReadBoolean(bValue));
	EXPECT_FALSE(bValue);
}

TEST(MemoryStream, RefusesWritesThatDoNotFitCompletely)
{
	uint8_t buffer[8] = {};
	auto stream = Strong<CMemoryStream>::Adopt(new CMemoryStream(buffer, sizeof(buffer)));
	// A write that would pass the 8-byte end is refused whole and the position stays at 4. A write
	// that fits exactly is accepted.
	stream->Seek(4, SEEK_SET);
	EXPECT_EQ(stream->Write("12345", 5), 0u);
	EXPECT_EQ(stream->Tell(), 4);
	EXPECT_EQ(stream->Write("1234", 4), 4u);
	EXPECT_EQ(memcmp(buffer + 4, "1234", 4), 0);

	auto readOnly = Strong<CMemoryStream>::Adopt(new CMemoryStream(buffer, sizeof(buffer), CMemoryStream::MODE_READ));
	EXPECT_EQ(readOnly->Write("x", 1), 0u);
	// After seeking past the end, a read returns nothing.
	readOnly->Seek(100, SEEK_SET);
	char c;
	EXPECT_EQ(readOnly->Read(&c, 1), 0u);
}

TEST(MemoryStream, KeepsItsOwnerAlive)
{
	auto owner = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	owner->Write("data", 4);
	Weak<CUnlimitedStream> watch = owner.GetPointer();
	// The last argument makes the view hold a strong reference to the stream that owns the bytes,
	// so the owner dies only when the view is released.
	auto view = Strong<CMemoryStream>::Adopt(new CMemoryStream(owner->GetData(), 4, CMemoryStream::MODE_READ, owner));
	owner = nullptr;
	EXPECT_FALSE(watch.IsNull());
	view = nullptr;
	EXPECT_TRUE(watch.IsNull());
}

TEST(UnlimitedStream, GrowsByDoublingPastItsInlineStorage)
{
	auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	// Capacity starts at 4096 and doubles as needed, so writing 10000 bytes goes 4096, 8192,
	// 16384. The write starts at offset 0 and overwrites head, so the length is 10000, not 10004.
	EXPECT_EQ(stream->GetCapacity(), 4096u);
	std::vector<uint8_t> big(10000, 0xAB);
	stream->Write("head", 4);
	stream->Seek(0, SEEK_SET);
	EXPECT_EQ(stream->Write(big.data(), big.size()), big.size());
	EXPECT_EQ(stream->GetCapacity(), 16384u);
	EXPECT_EQ(stream->GetLength(), 10000u);
	EXPECT_EQ(stream->GetData()[9999], 0xAB);
}

TEST(UnlimitedStream, SeekingPastTheEndExtendsItsLengthSafely)
{
	auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	stream->Write("abc", 3);
	// Seeking past the end extends the length to the target: 3 + 100 gives 103, and 20000 from the
	// start gives 20000.
	ASSERT_TRUE(stream->Seek(100, SEEK_END));
	EXPECT_EQ(stream->GetLength(), 103u);
	ASSERT_TRUE(stream->Seek(20000, SEEK_SET));
	EXPECT_EQ(stream->GetLength(), 20000u);
	// Reading inside the gap stays within the storage.
	stream->Seek(19990, SEEK_SET);
	char buffer[32];
	// Only the 10 bytes left before the length of 20000 are read. A negative absolute position and
	// an unknown origin, 7, are refused.
	EXPECT_EQ(stream->Read(buffer, sizeof(buffer)), 10u);
	EXPECT_FALSE(stream->Seek(-1, SEEK_SET));
	EXPECT_FALSE(stream->Seek(0, 7));
}

TEST(UnlimitedStream, TypedWriteWritesTheValueBytes)
{
	CUnlimitedStream stream;
	// Write<T> appends the raw bytes of the value, 4 for each type here. The first byte being 0x44
	// means the low byte comes first, as on a little-endian host.
	EXPECT_TRUE(stream.Write<uint32_t>(0x11223344u));
	EXPECT_TRUE(stream.Write<float>(2.0f));
	EXPECT_EQ(stream.GetLength(), 8u);
	EXPECT_EQ(stream.GetData()[0], 0x44);
}

TEST(StreamRangeStream, ReadsOnlyItsWindow)
{
	auto source = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	source->Write("0123456789", 10);
	// The window covers source bytes 3 to 6, so reads stop after 4 bytes and its length is 4.
	auto range = Strong<CStreamRangeStream>::Adopt(new CStreamRangeStream(source, 3, 4));
	char buffer[16] = {};
	EXPECT_EQ(range->Read(buffer, sizeof(buffer)), 4u);
	EXPECT_STREQ(buffer, "3456");
	EXPECT_EQ(range->Read(buffer, 1), 0u);
	EXPECT_EQ(range->GetLength(), 4u);

	range->Seek(2, SEEK_SET);
	// Position 2 in the window is source byte 5. Three bytes would cross the end of the window and
	// are refused whole, while two fit and land in the source.
	EXPECT_EQ(range->Write("xyz", 3), 0u);
	EXPECT_EQ(range->Write("xy", 2), 2u);
	EXPECT_EQ(memcmp(source->GetData(), "01234xy789", 10), 0);
	// After seeking to a negative position, a read returns nothing.
	range->Seek(-5, SEEK_SET);
	EXPECT_EQ(range->Read(buffer, 1), 0u);
}

TEST(TextReader, DecodesByteOrderMarks)
{
	// Each case gives raw bytes, the text GetText must return and the encoding it must detect. A
	// UTF-8 mark is stripped, bytes without a mark are taken as UTF-8 unchanged, and empty input
	// still gives non-null empty text. The little-endian UTF-16 case expects hi\xE9 from its three
	// units, with the odd trailing x dropped. The big-endian UTF-16 and UTF-32 marks set their
	// encoding but give empty text.
	struct
	{
		std::vector<uint8_t> bytes;
		std::string text;
		eTextEncoding encoding;
	} cases[] = {
		{{0xEF, 0xBB, 0xBF, 'h', 'i'}, "hi", TEXT_ENCODING_UTF8},
		{{'h', 'i', 0xC3, 0xA9}, "hi\xC3\xA9", TEXT_ENCODING_UTF8},
		{{0xFF, 0xFE, 'h', 0, 'i', 0, 0xE9, 0, 'x'}, "hi\xE9", TEXT_ENCODING_UTF16},
		{{0xFE, 0xFF, 0, 'h'}, "", TEXT_ENCODING_UTF16},
		{{0, 0, 0xFE, 0xFF, 0, 0, 0, 'h'}, "", TEXT_ENCODING_UTF32},
		{{'a'}, "a", TEXT_ENCODING_UTF8},
		{{}, "", TEXT_ENCODING_UTF8},
	};
	for (const auto& c : cases)
	{
		CTextReader reader(ReadOnly(c.bytes));
		size_t uLength = 0;
		const char* pText = reader.GetText(&uLength);
		ASSERT_NE(pText, nullptr);
		EXPECT_EQ(std::string(pText, uLength), c.text);
		EXPECT_EQ(reader.GetEncoding(), c.encoding);
	}
}

TEST(TextReader, ReadsLinesWithCarriageReturns)
{
	std::vector<uint8_t> bytes = {'a', '\r', '\n', 'b'};
	CTextReader reader(ReadOnly(bytes));
	char buffer[CTextReader::LINE_BUFFER_SIZE];
	size_t uLength = 0;
	// The CR before the LF is removed along with the line break, and the last line needs no break.
	// After that line ReadLine returns false.
	ASSERT_TRUE(reader.ReadLine(buffer, sizeof(buffer), &uLength));
	EXPECT_STREQ(buffer, "a");
	EXPECT_EQ(uLength, 1u);
	ASSERT_TRUE(reader.ReadLine(buffer, sizeof(buffer), &uLength));
	EXPECT_STREQ(buffer, "b");
	EXPECT_EQ(uLength, 1u);
	EXPECT_FALSE(reader.ReadLine(buffer, sizeof(buffer), &uLength));
}

TEST(TextReader, LongLinesSpanPiecesAndOverlongLinesFail)
{
	std::string text = std::string(200, 'x') + "\n" + std::string(1500, 'y') + "\nz";
	std::vector<uint8_t> bytes(text.begin(), text.end());
	CTextReader reader(ReadOnly(bytes));
	char buffer[CTextReader::LINE_BUFFER_SIZE];
	size_t uLength = 0;
	// The 200-character line is read whole, but the 1500-character line after it makes ReadLine
	// fail.
	ASSERT_TRUE(reader.ReadLine(buffer, sizeof(buffer), &uLength));
	EXPECT_EQ(uLength, 200u);
	EXPECT_FALSE(reader.ReadLine(buffer, sizeof(buffer), &uLength));
}

TEST(TextReader, DecodesUtf8Characters)
{
	std::vector<uint8_t> bytes = {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xC3, 'x'};
	CTextReader reader(ReadOnly(bytes));
	char32_t c = 0;
	std::vector<char32_t> decoded;
	// One-, two-, three- and four-byte UTF-8 sequences each decode to one code point.
	for (int i = 0; i < 4; ++i)
	{
		ASSERT_TRUE(reader.ReadCharacter(c));
		decoded.push_back(c);
	}
	EXPECT_EQ(decoded, (std::vector<char32_t>{U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}));
	EXPECT_FALSE(reader.ReadCharacter(c)); // lead byte followed by a non-continuation byte
}

TEST(TextWriter, WritesTheMarkOnlyAtTheStart)
{
	auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	CTextWriter writer(stream);
	// The writer puts the UTF-8 mark before the first bytes. Later writes, including formatted
	// ones from Print, add no mark.
	EXPECT_TRUE(writer.Write("ab", 2));
	EXPECT_TRUE(writer.Print("%d", 7));
	EXPECT_EQ(Contents(*stream), (std::vector<uint8_t>{0xEF, 0xBB, 0xBF, 'a', 'b', '7'}));

	auto wide = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	// With UTF-16 and true as the third argument, the big-endian mark is written, but writing the
	// text ab fails.
	EXPECT_FALSE(CTextWriter(wide, TEXT_ENCODING_UTF16, true).Write("ab", 2));
	EXPECT_EQ(Contents(*wide), (std::vector<uint8_t>{0xFE, 0xFF}));
}
