// Texture chunks: levels decoded from raw pixels and from PNG files made here with
// libpng, and data that is short, corrupt or not an image left empty.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorStream.h"
#include "Engine/VantorTexture.h"
#include "Support/LogCapture.h"

using namespace Vantor3D;

namespace
{

using tBytes = std::vector<uint8_t>;

// Input to MakePNG: header values, packed sample rows, and optional PLTE and tRNS data.
struct tPNGImage
{
	uint32_t m_uWidth;
	uint32_t m_uHeight;
	int m_iColourType;
	int m_iBitDepth;
	// Packed rows as PNG stores them.
	tBytes m_Samples;
	// Palette entries (RGB) and their alphas, for palette images.
	std::vector<png_color> m_Palette = {};
	tBytes m_Transparency = {};
	bool m_bInterlaced = false;
};

// libpng write callback that appends each output piece to the vector registered with
// png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t length)
{
	auto* pOut = static_cast<tBytes*>(png_get_io_ptr(png));
	pOut->insert(pOut->end(), data, data + length);
}

tBytes MakePNG(const tPNGImage& image)
{
	tBytes out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// libpng jumps back here on a write error; the structs are freed and an empty buffer is
	// returned with a test failure.
	if (setjmp(png_jmpbuf(png)))
	{
		png_destroy_write_struct(&png, &info);
		ADD_FAILURE() << "libpng could not write the test image";
		return {};
	}
	png_set_write_fn(png, &out, AppendToVector, nullptr);
	png_set_IHDR(png, info, image.m_uWidth, image.m_uHeight, image.m_iBitDepth, image.m_iColourType,
		image.m_bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if (!image.m_Palette.empty())
		png_set_PLTE(png, info, image.m_Palette.data(), static_cast<int>(image.m_Palette.size()));
	if (!image.m_Transparency.empty())
		png_set_tRNS(png, info, image.m_Transparency.data(), static_cast<int>(image.m_Transparency.size()), nullptr);
	png_write_info(png, info);
	// Seven passes for Adam7, one otherwise; every pass writes every row and libpng picks the
	// pixels that pass needs.
	const int iPasses = png_set_interlace_handling(png);
	// Row length comes from the sample size over the height: 2×1 RGB at 8 bits gives 6 bytes, and
	// 2 pixels of 2-bit gray give 1.
	const size_t uRowBytes = image.m_Samples.size() / image.m_uHeight;
	for (int pass = 0; pass < iPasses; ++pass)
	{
		for (uint32_t y = 0; y < image.m_uHeight; ++y)
			png_write_row(png, image.m_Samples.data() + y * uRowBytes);
	}
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return out;
}

// A texture chunk of the format with one image-data child per level.
std::unique_ptr<CTextureChunk> MakeTexture(uint16_t format, const std::vector<tBytes>& levels, uint32_t width = 0,
	uint32_t height = 0)
{
	auto pChunk = std::make_unique<CTextureChunk>();
	pChunk->SetName("skin");
	pChunk->GetDescription().m_usFormat = format;
	pChunk->GetDescription().m_uWidth = width;
	pChunk->GetDescription().m_uHeight = height;
	for (const tBytes& level : levels)
	{
		auto* pData = new CImageDataChunk();
		pData->SetData(level.data(), level.size());
		pChunk->AddChild(pData);
	}
	return pChunk;
}

struct tPNGCase
{
	const char* m_szName;
	tPNGImage m_Image;
	bool m_bHasAlpha;
	// The first two pixels.
	uint32_t m_rgExpected[2];
};

// Pixels are 0xAARRGGBB. Palette index 1 is (40, 50, 60) with tRNS alpha 0x7F, giving 0x7F28323C.
// The 16-bit case keeps high bytes, so 0x1234 becomes 0x12. The 2-bit byte 0xC0 holds samples 3
// and 0, which scale to 0xFF and 0x00.
TEST(Texture, PNGLevelsOfEveryColourTypeBecomeARGBWords)
{
	const tPNGCase CASES[] = {
		{"gray", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x80, 0x10}}, false, {0xFF808080, 0xFF101010}},
		{"gray and alpha", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x80, 0x40, 0xFF, 0x00}}, true, {0x40808080, 0x00FFFFFF}},
		{"rgb 2x2", {2, 2, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3}}, false,
			{0xFFFF0000, 0xFF00FF00}},
		{"rgba", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD}}, true, {0x04010203, 0xDDAABBCC}},
		{"palette with transparency",
			{2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, {0x00, 0x7F}}, true,
			{0x7F28323C, 0x000A141E}},
		{"16-bit rgb", {2, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0, 0, 0x80, 0}},
			false, {0xFF12569A, 0xFFFF0080}},
		{"2-bit gray", {2, 1, PNG_COLOR_TYPE_GRAY, 2, {0xC0}}, false, {0xFFFFFFFF, 0xFF000000}},
		{"interlaced rgb", {2, 2, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, {}, true}, false,
			{0xFF010203, 0xFF040506}},
	};
	for (const tPNGCase& c : CASES)
	{
		std::unique_ptr<CTextureChunk> pChunk = MakeTexture(TEXTURE_FORMAT_IMAGE_FILE, {MakePNG(c.m_Image)});
		pChunk->Process();
		ASSERT_NE(pChunk->GetTexture(), nullptr) << c.m_szName;
		CMipLevel* pLevel = pChunk->GetTexture()->GetMipLevel(0);
		ASSERT_NE(pLevel, nullptr) << c.m_szName;
		EXPECT_EQ(pLevel->GetWidth(), c.m_Image.m_uWidth) << c.m_szName;
		EXPECT_EQ(pLevel->GetHeight(), c.m_Image.m_uHeight) << c.m_szName;
		EXPECT_EQ(pLevel->HasAlpha(), c.m_bHasAlpha) << c.m_szName;
		EXPECT_EQ(pLevel->GetPixel(0, 0), c.m_rgExpected[0]) << std::hex << c.m_szName;
		EXPECT_EQ(pLevel->GetPixel(1, 0), c.m_rgExpected[1]) << std::hex << c.m_szName;
	}
}

TEST(Texture, RawLevelsHalveAndShortDataStaysEmpty)
{
	// A raw level holds 4 bytes per pixel, so 64×32 needs 8192 bytes.
	tBytes level0(64 * 32 * 4, 0x11);
	level0[0] = 0x44;
	level0[3] = 0x80;
	const tBytes level1(32 * 16 * 4, 0x22);
	std::unique_ptr<CTextureChunk> pChunk = MakeTexture(TEXTURE_FORMAT_RAW, {level0, level1, tBytes(20)}, 64, 32);
	TestSupport::CLogCapture log;
	pChunk->Process();
	Texture* pTexture = pChunk->GetTexture();
	ASSERT_EQ(pTexture->GetLevelCount(), 3u);
	EXPECT_EQ(pTexture->GetWidth(), 64u);
	EXPECT_EQ(pTexture->GetHeight(), 32u);
	EXPECT_TRUE(pTexture->HasAlpha());
	// Bytes 0x44, 0x11, 0x11, 0x80 read as 0x80111144, so the first byte is blue and the fourth
	// alpha.
	EXPECT_EQ(pTexture->GetMipLevel(0)->GetPixel(0, 0), 0x80111144u);
	EXPECT_EQ(pTexture->GetMipLevel(1)->GetWidth(), 32u);
	EXPECT_EQ(pTexture->GetMipLevel(1)->GetHeight(), 16u);
	EXPECT_EQ(pTexture->GetMipLevel(1)->GetPixel(31, 15), 0x22222222u);
	// Level 2 needs 16 x 8 pixels but holds 20 bytes.
	EXPECT_EQ(pTexture->GetMipLevel(2)->GetWidth(), 0u);
	EXPECT_EQ(log.Count("Texture skin level 2 holds 20 bytes", LOGTYPE_WARN), 1u);

	// Sizes a hostile file announces are not allocated without the bytes behind them.
	std::unique_ptr<CTextureChunk> pHuge = MakeTexture(TEXTURE_FORMAT_RAW, {tBytes(16)}, 0xFFFFFFFF, 0xFFFFFFFF);
	pHuge->Process();
	EXPECT_EQ(pHuge->GetTexture()->GetMipLevel(0)->GetWidth(), 0u);
}

TEST(Texture, CorruptNonImageAndUnknownDataLeaveLevelsEmpty)
{
	tBytes png = MakePNG({4, 4, PNG_COLOR_TYPE_RGB, 8, tBytes(4 * 4 * 3, 7)});
	tBytes truncated(png.begin(), png.begin() + png.size() / 2);
	tBytes garbled = png;
	// Changes every third byte from offset 20, so the signature stays intact and the data behind
	// it is damaged.
	for (size_t i = 20; i < garbled.size(); i += 3)
		garbled[i] ^= 0x5A;
	const tBytes notPNG = {'G', 'I', 'F', '8', '9', 'a'};
	const tBytes signatureOnly = {0x89, 'P', 'N', 'G'};
	TestSupport::CLogCapture log;
	std::unique_ptr<CTextureChunk> pChunk =
		MakeTexture(TEXTURE_FORMAT_IMAGE_FILE, {truncated, garbled, notPNG, signatureOnly, tBytes(), png});
	// A child that is not image data keeps its level empty even though it holds a PNG.
	auto* pOther = new CDataChunk(CHUNK_DATA);
	pOther->SetData(png.data(), png.size());
	pChunk->AddChild(pOther);
	pChunk->Process();
	Texture* pTexture = pChunk->GetTexture();
	ASSERT_EQ(pTexture->GetLevelCount(), 7u);
	for (size_t i = 0; i < 7; ++i)
		EXPECT_EQ(pTexture->GetMipLevel(i)->GetWidth(), i == 5 ? 4u : 0u) << "level " << i;
	// The truncated level warns once and the GIF header at level 2 logs nothing.
	EXPECT_EQ(log.Count("Texture skin level 0 is left empty", LOGTYPE_WARN), 1u);
	EXPECT_EQ(log.Count("Texture skin level 2"), 0u);

	// Format 7 logs an error, and both PNG levels stay empty.
	std::unique_ptr<CTextureChunk> pUnknown = MakeTexture(7, {png, png});
	log.Clear();
	pUnknown->Process();
	EXPECT_EQ(log.Count("Unknown texture format 7 in texture skin!", LOGTYPE_ERROR), 1u);
	for (size_t i = 0; i < 2; ++i)
		EXPECT_EQ(pUnknown->GetTexture()->GetMipLevel(i)->GetWidth(), 0u);
}

TEST(Texture, ChunkTreesDecodeTexturesWhenTheyAreRead)
{
	// Loading relies on this registration to create a CTextureChunk for the texture child.
	ASSERT_TRUE(CChunkTypes::IsRegistered(CHUNK_TEXTURE));
	CElementChunk document;
	document.SetName("doc");
	CTextureChunk* pTexture = MakeTexture(TEXTURE_FORMAT_IMAGE_FILE,
		{MakePNG({1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {9, 8, 7, 6}})}).release();
	document.AddChild(pTexture);
	Strong<CUnlimitedStream> pFile = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	ASSERT_TRUE(document.SaveHBF(pFile, true));
	ASSERT_TRUE(pFile->Rewind());
	std::unique_ptr<CElementChunk> pLoaded(CElementChunk::Load(pFile));
	ASSERT_NE(pLoaded, nullptr);
	auto* pRead = dynamic_cast<CTextureChunk*>(pLoaded->GetChild(0));
	ASSERT_NE(pRead, nullptr);
	EXPECT_EQ(pRead->GetDescription().m_usFormat, TEXTURE_FORMAT_IMAGE_FILE);
	ASSERT_NE(pRead->GetTexture(), nullptr);
	// RGBA bytes 9, 8, 7, 6 become 0x06090807; the loaded chunk decodes with no Process call.
	EXPECT_EQ(pRead->GetTexture()->GetMipLevel(0)->GetPixel(0, 0), 0x06090807u);

	// An empty payload reads as all zero.
	CTextureChunk empty;
	Strong<CMemoryStream> pNothing = Strong<CMemoryStream>::Adopt(new CMemoryStream(nullptr, 0, CMemoryStream::MODE_READ));
	EXPECT_TRUE(empty.ReadData(pNothing));
	EXPECT_EQ(empty.GetDescription().m_uWidth, 0u);
}

TEST(Texture, UnlockWithoutLockIsReported)
{
	CMipLevel level;
	// Unlocking a level that was never locked counts one assert failure; after SetSize and Lock it
	// counts none.
	EXPECT_EQ(TestSupport::CountAssertFailures([&] { level.Unlock(); }), 1u);
	ASSERT_TRUE(level.SetSize(2, 2));
	EXPECT_NE(level.Lock(), nullptr);
	EXPECT_EQ(TestSupport::CountAssertFailures([&] { level.Unlock(); }), 0u);
}

} // namespace
