// Textures held by texture chunks: one decoded ARGB image per level of detail. The
// server has no renderer; it decodes levels when a chunk tree holding them is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine/VantorBase.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class Stream;

// Decoded images larger than this on either side are refused, so that a header cannot
// make the server allocate more than 64 MiB for one level.
constexpr uint32_t TEXTURE_MAX_SIDE = 4096;

class CMipLevel
{
public:
	CMipLevel() = default;
	CMipLevel(const CMipLevel&) = delete;
	CMipLevel& operator=(const CMipLevel&) = delete;

	uint64_t GetWidth() const { return m_uWidth; }
	uint64_t GetHeight() const { return m_uHeight; }
	bool HasAlpha() const { return m_bHasAlpha; }
	void SetHasAlpha(bool bHasAlpha) { m_bHasAlpha = bHasAlpha; }

	// Replaces the pixels by width × height words of undefined content; false (and an
	// empty level) when the size is beyond what can be allocated.
	bool SetSize(uint64_t width, uint64_t height);
	// ARGB words row by row from the top; null for an empty level.
	uint32_t* Lock();
	void Unlock();
	// Pixel (x, y) of an unlocked read; 0 outside the image.
	uint32_t GetPixel(uint64_t x, uint64_t y) const;

	// Decodes a PNG whose first four signature bytes were already read from the stream.
	// False, with the level unchanged, when the data is corrupt or of an unknown kind.
	bool LoadPNG(Stream* pStream);

private:
	uint64_t m_uWidth = 0;
	uint64_t m_uHeight = 0;
	bool m_bHasAlpha = false;
	std::unique_ptr<uint32_t[]> m_pPixels;
	int m_iLock = 0;
	uint32_t* m_pLocked = nullptr;
};

// The graphics-resource base; the server holds no hardware objects.
class Resource : public CBaseObject
{
public:
	virtual void DeleteHWResource() {}
	virtual bool IsReady() const { return true; }
};

class Surface : public Resource
{
public:
	virtual uint64_t GetWidth() const = 0;
	virtual uint64_t GetHeight() const = 0;
	virtual bool HasAlpha() const = 0;
	virtual bool CopyTo(Surface*) { return false; }
};

class Texture : public Surface
{
public:
	explicit Texture(size_t levels);

	uint64_t GetWidth() const override;
	uint64_t GetHeight() const override;
	bool HasAlpha() const override;
	virtual CMipLevel* GetMipLevel(size_t index);
	virtual void Process(float) {}
	virtual void UpdateLevel(size_t) {}

	size_t GetLevelCount() const { return m_uLevels; }

private:
	size_t m_uCurrentLevel = 0;
	size_t m_uLevels;
	std::unique_ptr<CMipLevel[]> m_pLevels;
};

enum eTextureFormat : uint16_t
{
	TEXTURE_FORMAT_IMAGE_FILE = 0,
	TEXTURE_FORMAT_RAW = 1,
};

class CTextureChunk : public CChunk
{
public:
	CTextureChunk() : CChunk(CHUNK_TEXTURE) {}

	bool ReadData(Stream* pStream) override;
	bool WriteData(Stream* pStream) const override;
	// Decodes one level per child into a new texture.
	void Process() override;

	struct tDescription
	{
		uint16_t m_usFormat = 0;
		uint16_t m_usUnused = 0;
		uint32_t m_uWidth = 0;
		uint32_t m_uHeight = 0;
		uint32_t m_uUnused = 0;
	};
	tDescription& GetDescription() { return m_Description; }
	Texture* GetTexture() const { return m_pTexture; }

private:
	void LoadLevel(CMipLevel& level, size_t index, const CChunk* pChild);

	tDescription m_Description;
	Strong<Texture> m_pTexture;
};

// The factory the chunk-type registry uses for texture chunks.
CChunk* CreateTextureChunk(uint32_t type);

} // namespace Vantor3D
