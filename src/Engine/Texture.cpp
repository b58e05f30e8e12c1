// Texture levels and their decoding from raw pixels or PNG files (libpng).
#include "Engine/VantorTexture.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorStream.h"

namespace Vantor3D
{

namespace
{

// LoadLevel checks these first signature bytes itself, and DecodePNG then tells libpng through
// png_set_sig_bytes that they are already consumed.
const uint8_t PNG_START[4] = {0x89, 'P', 'N', 'G'};

// ---- libpng glue: errors jump back to DecodePNG, reads come from the stream ----

void PNGError(png_structp png, png_const_charp message)
{
	// The error pointer is the m_Error string of the tDecodedPNG that DecodePNG registers. The
	// message is copied there before png_longjmp returns control to the setjmp in DecodePNG.
	auto* pMessage = static_cast<std::string*>(png_get_error_ptr(png));
	if (pMessage)
		*pMessage = message ? message : "";
	png_longjmp(png, 1);
}

// Warnings are ignored, so decoding continues.
void PNGWarning(png_structp, png_const_charp)
{
}

void PNGRead(png_structp png, png_bytep data, png_size_t length)
{
	// The io pointer is the stream given to png_set_read_fn. A short read becomes a libpng error,
	// which takes the same jump back.
	auto* pStream = static_cast<Stream*>(png_get_io_ptr(png));
	if (pStream->Read(data, length) != length)
		png_error(png, "unexpected end of data");
}

// Holds the decode results outside DecodePNG's frame. Each entry of m_Rows points into m_Pixels at
// a multiple of m_uRowBytes, so m_Pixels must not be resized once the rows are set.
struct tDecodedPNG
{
	png_uint_32 m_uWidth = 0;
	png_uint_32 m_uHeight = 0;
	int m_iColourType = -1;
	size_t m_uRowBytes = 0;
	std::vector<uint8_t> m_Pixels;
	std::vector<png_bytep> m_Rows;
	std::string m_Error;
};

// NO_STATE means libpng's structures could not be created; FAILED means decoding jumped out
// through PNGError.
enum class eDecode
{
	OK,
	NO_STATE,
	FAILED,
};

// Nothing with a destructor lives in this frame, so the jump back from an error skips none.
eDecode DecodePNG(Stream* pStream, tDecodedPNG& out)
{
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out.m_Error, PNGError, PNGWarning);
	if (!png)
		return eDecode::NO_STATE;
	png_infop info = png_create_info_struct(png);
	if (!info)
	{
		png_destroy_read_struct(&png, nullptr, nullptr);
		return eDecode::NO_STATE;
	}
	// setjmp returns nonzero when PNGError jumps back. Both libpng structures are freed there
	// before reporting failure.
	if (setjmp(png_jmpbuf(png)))
	{
		png_destroy_read_struct(&png, &info, nullptr);
		return eDecode::FAILED;
	}
	png_set_read_fn(png, pStream, PNGRead);
	png_set_sig_bytes(png, sizeof(PNG_START));
	// Refuses an image wider or taller than TEXTURE_MAX_SIDE while reading the header, before any
	// pixel memory is taken.
	png_set_user_limits(png, TEXTURE_MAX_SIDE, TEXTURE_MAX_SIDE);
	png_read_info(png, info);
	// Output is reduced to 8 bits per channel. Packed samples get one byte each, palette and
	// transparency entries become RGB or RGBA (png_set_expand), channels come out in BGR order,
	// and interlaced images are assembled whole. png_read_update_info makes the row size and
	// colour type below reflect all of this.
	png_set_strip_16(png);
	png_set_packing(png);
	png_set_expand(png);
	png_set_bgr(png);
	png_set_interlace_handling(png);
	png_read_update_info(png, info);

	out.m_uWidth = png_get_image_width(png, info);
	out.m_uHeight = png_get_image_height(png, info);
	out.m_iColourType = png_get_color_type(png, info);
	out.m_uRowBytes = png_get_rowbytes(png, info);
	if (out.m_iColourType != PNG_COLOR_TYPE_GRAY && out.m_iColourType != PNG_COLOR_TYPE_RGB
		&& out.m_iColourType != PNG_COLOR_TYPE_GRAY_ALPHA && out.m_iColourType != PNG_COLOR_TYPE_RGB_ALPHA)
		png_error(png, "unsupported colour type");
	// One buffer holds every row, so its size is rows times the transformed row size.
	out.m_Pixels.resize(out.m_uRowBytes * out.m_uHeight);
	out.m_Rows.resize(out.m_uHeight);
	for (png_uint_32 y = 0; y < out.m_uHeight; ++y)
		out.m_Rows[y] = out.m_Pixels.data() + y * out.m_uRowBytes;
	png_read_image(png, out.m_Rows.data());
	png_destroy_read_struct(&png, &info, nullptr);
	return eDecode::OK;
}

// Packs one byte per channel, alpha highest; ARGB(255, 1, 2, 3) gives 0xFF010203.
uint32_t ARGB(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue)
{
	return (alpha << 24) | (red << 16) | (green << 8) | blue;
}

} // namespace

// ---- CMipLevel ----

bool CMipLevel::SetSize(uint64_t width, uint64_t height)
{
	// Clears first, so a refused size leaves an empty 0 x 0 level.
	m_pPixels.reset();
	m_uWidth = m_uHeight = 0;
	// Refuses when width * height * 4 bytes would exceed SIZE_MAX, dividing instead of multiplying
	// so the check itself cannot overflow.
	if (width != 0 && height > SIZE_MAX / 4 / width)
		return false;
	// A zero side allocates nothing but keeps the sizes; 0 x 5 records width 0 and height 5 with
	// no pixels.
	if (width * height != 0)
	{
		m_pPixels.reset(new (std::nothrow) uint32_t[width * height]);
		if (!m_pPixels)
			return false;
	}
	m_uWidth = width;
	m_uHeight = height;
	return true;
}

// Locks nest by count. The pointer returned is null for a level without pixels.
uint32_t* CMipLevel::Lock()
{
	++m_iLock;
	m_pLocked = m_pPixels.get();
	return m_pLocked;
}

void CMipLevel::Unlock()
{
	VASSERT(m_iLock > 0);
	// An Unlock with no matching Lock is ignored; the pointer clears only when the count reaches
	// zero.
	if (m_iLock <= 0)
		return;
	if (--m_iLock == 0)
		m_pLocked = nullptr;
}

uint32_t CMipLevel::GetPixel(uint64_t x, uint64_t y) const
{
	// Coordinates outside the level, or a level without pixels, read as 0.
	if (!m_pPixels || x >= m_uWidth || y >= m_uHeight)
		return 0;
	return m_pPixels[y * m_uWidth + x];
}

bool CMipLevel::LoadPNG(Stream* pStream)
{
	tDecodedPNG image;
	switch (DecodePNG(pStream, image))
	{
	case eDecode::NO_STATE:
		SetSize(0, 0);
		m_bHasAlpha = false;
		return true;
	case eDecode::FAILED:
		Context::LogWarn("Unreadable PNG image: %s", image.m_Error.c_str());
		return false;
	case eDecode::OK:
		break;
	}
	if (!SetSize(image.m_uWidth, image.m_uHeight))
		return false;
	m_bHasAlpha = image.m_iColourType == PNG_COLOR_TYPE_GRAY_ALPHA || image.m_iColourType == PNG_COLOR_TYPE_RGB_ALPHA;
	uint32_t* pOut = Lock();
	// Because of png_set_bgr, each pixel's bytes arrive as blue, green, red, then alpha, so p[2]
	// is red. An RGBA pixel with bytes 10 20 30 40 becomes 0x281E140A.
	for (png_uint_32 y = 0; y < image.m_uHeight; ++y)
	{
		const uint8_t* p = image.m_Rows[y];
		for (png_uint_32 x = 0; x < image.m_uWidth; ++x)
		{
			switch (image.m_iColourType)
			{
			case PNG_COLOR_TYPE_RGB_ALPHA: *pOut++ = ARGB(p[3], p[2], p[1], p[0]); p += 4; break;
			case PNG_COLOR_TYPE_RGB: *pOut++ = ARGB(255, p[2], p[1], p[0]); p += 3; break;
			case PNG_COLOR_TYPE_GRAY_ALPHA: *pOut++ = ARGB(p[1], p[0], p[0], p[0]); p += 2; break;
			// Grey alone copies its one sample into red, green and blue, with alpha 255.
			default: *pOut++ = ARGB(255, p[0], p[0], p[0]); p += 1; break;
			}
		}
	}
	Unlock();
	return true;
}

// ---- Texture ----

Texture::Texture(size_t levels) : m_uLevels(levels), m_pLevels(new CMipLevel[levels])
{
}

uint64_t Texture::GetWidth() const
{
	// A current level beyond the level count reads as width 0.
	return m_uCurrentLevel < m_uLevels ? m_pLevels[m_uCurrentLevel].GetWidth() : 0;
}

uint64_t Texture::GetHeight() const
{
	return m_uCurrentLevel < m_uLevels ? m_pLevels[m_uCurrentLevel].GetHeight() : 0;
}

bool Texture::HasAlpha() const
{
	return m_uCurrentLevel < m_uLevels && m_pLevels[m_uCurrentLevel].HasAlpha();
}

CMipLevel* Texture::GetMipLevel(size_t index)
{
	return index < m_uLevels ? &m_pLevels[index] : nullptr;
}

// ---- CTextureChunk ----

bool CTextureChunk::ReadData(Stream* pStream)
{
	// A short payload leaves the missing values 0; the chunk is read either way.
	m_Description = tDescription();
	uint8_t buffer[16] = {};
	pStream->Read(buffer, sizeof(buffer));
	// The 16 bytes hold the format (2), an unused field (2), width (4), height (4) and another
	// unused field (4), copied in host byte order.
	memcpy(&m_Description.m_usFormat, buffer, 2);
	memcpy(&m_Description.m_usUnused, buffer + 2, 2);
	memcpy(&m_Description.m_uWidth, buffer + 4, 4);
	memcpy(&m_Description.m_uHeight, buffer + 8, 4);
	memcpy(&m_Description.m_uUnused, buffer + 12, 4);
	return true;
}

bool CTextureChunk::WriteData(Stream* pStream) const
{
	uint8_t buffer[16];
	memcpy(buffer, &m_Description.m_usFormat, 2);
	memcpy(buffer + 2, &m_Description.m_usUnused, 2);
	memcpy(buffer + 4, &m_Description.m_uWidth, 4);
	memcpy(buffer + 8, &m_Description.m_uHeight, 4);
	memcpy(buffer + 12, &m_Description.m_uUnused, 4);
	return pStream->Write(buffer, sizeof(buffer)) == sizeof(buffer);
}

void CTextureChunk::Process()
{
	// One level is made per child chunk. The texture exists even for an unknown format, whose
	// levels all stay empty.
	m_pTexture = Strong<Texture>::Adopt(new Texture(GetChildCount()));
	if (m_Description.m_usFormat != TEXTURE_FORMAT_RAW && m_Description.m_usFormat != TEXTURE_FORMAT_IMAGE_FILE)
	{
		Context::LogError("Unknown texture format %d in texture %s!", m_Description.m_usFormat, GetName());
		return;
	}
	for (size_t i = 0; i < GetChildCount(); ++i)
		LoadLevel(*m_pTexture->GetMipLevel(i), i, GetChild(i));
}

void CTextureChunk::LoadLevel(CMipLevel& level, size_t index, const CChunk* pChild)
{
	// Only image data is pixels; another chunk type in the list keeps its level empty.
	const CDataChunk* pData = pChild->GetType() == CHUNK_IMAGEDATA ? dynamic_cast<const CDataChunk*>(pChild) : nullptr;
	if (!pData)
		return;
	const uint64_t uSize = pData->GetSize();
	Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(pData->GetData()), uSize, CMemoryStream::MODE_READ));

	switch (m_Description.m_usFormat)
	{
	case TEXTURE_FORMAT_RAW:
	{
		// Each level halves the base size by shifting; a 256 x 128 texture gives 32 x 16 at level
		// 3. Index 32 and above gives 0.
		const uint64_t uWidth = index < 32 ? m_Description.m_uWidth >> index : 0;
		const uint64_t uHeight = index < 32 ? m_Description.m_uHeight >> index : 0;
		// Sizes come from the file; the data must hold every pixel before anything is allocated.
		if (uWidth * uHeight > uSize / 4)
		{
			Context::LogWarn("Texture %s level %zu holds %llu bytes, fewer than its %llu x %llu pixels need",
				GetName(), index, static_cast<unsigned long long>(uSize), static_cast<unsigned long long>(uWidth),
				static_cast<unsigned long long>(uHeight));
			return;
		}
		if (!level.SetSize(uWidth, uHeight))
			return;
		// Copies width * height * 4 bytes straight into the level as 32-bit pixels. The size check
		// above ensures the chunk holds that many.
		if (uint32_t* pPixels = level.Lock())
			pStream->Read(pPixels, uWidth * uHeight * 4);
		level.Unlock();
		// Raw levels are always marked as having alpha.
		level.SetHasAlpha(true);
		return;
	}
	case TEXTURE_FORMAT_IMAGE_FILE:
	{
		uint8_t start[sizeof(PNG_START)];
		// A level whose data does not start with the signature is left untouched. After a match
		// the stream sits just past those 4 bytes, which is where DecodePNG expects it.
		if (pStream->Read(start, sizeof(start)) != sizeof(start) || memcmp(start, PNG_START, sizeof(start)) != 0)
			return;
		if (!level.LoadPNG(pStream))
			Context::LogWarn("Texture %s level %zu is left empty", GetName(), index);
		return;
	}
	default:
		return;
	}
}

CChunk* CreateTextureChunk(uint32_t)
{
	return new CTextureChunk();
}

} // namespace Vantor3D
