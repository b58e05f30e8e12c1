// HBF files: "HBF", a storage byte ('Z' zlib body, 0xFF plain body), u32 format
// version (6 to 8; version 8 adds one u32 that is not interpreted), then either the
// body or, compressed: u32 uncompressed size, u32 compressed size, u32 (unused) and
// the zlib stream. The body is the root chunk's u32 type number and its record.
#include "HBFFile.h"

#include <zlib.h>

#include <memory>
#include <vector>

#include "Engine/VantorStream.h"
#include "StreamBounds.h"

namespace Vantor3D
{

namespace
{

constexpr uint8_t STORAGE_COMPRESSED = 'Z';
constexpr uint8_t STORAGE_PLAIN = 0xFF;
// zlib's best case is about 1032:1; a body announced beyond that is not what the bytes hold.
constexpr uint64_t ZLIB_MAX_RATIO = 1032;

CRootChunk* ReadRoot(Stream* pStream, uint32_t version)
{
	uint32_t uType;
	if (!ReadExact(pStream, &uType, sizeof(uType)))
		return nullptr;
	std::unique_ptr<CRootChunk> pRoot(new CRootChunk(uType));
	pRoot->SetVersion(version);
	if (!pRoot->Read(pStream))
		return nullptr;
	return pRoot.release();
}

} // namespace

CRootChunk* ReadHBFBody(Stream* pStream, uint8_t storage)
{
	if (storage != STORAGE_COMPRESSED && storage != STORAGE_PLAIN)
		return nullptr;
	uint32_t uVersion;
	if (!ReadExact(pStream, &uVersion, sizeof(uVersion)) || uVersion < HBF_MIN_VERSION || uVersion > HBF_VERSION)
		return nullptr;
	if (uVersion > 7)
	{
		uint32_t uUnused;
		if (!ReadExact(pStream, &uUnused, sizeof(uUnused)))
			return nullptr;
	}
	if (storage == STORAGE_PLAIN)
		return ReadRoot(pStream, uVersion);

	uint32_t rgSizes[3];
	if (!ReadExact(pStream, rgSizes, sizeof(rgSizes)))
		return nullptr;
	const uint32_t uUncompressed = rgSizes[0];
	const uint32_t uCompressed = rgSizes[1];
	if (uCompressed == 0 || uCompressed > GetRemainingBytes(pStream) || uUncompressed > HBF_MAX_UNCOMPRESSED_SIZE
		|| uUncompressed > static_cast<uint64_t>(uCompressed) * ZLIB_MAX_RATIO)
		return nullptr;

	std::vector<uint8_t> compressed(uCompressed);
	if (!ReadExact(pStream, compressed.data(), compressed.size()))
		return nullptr;
	std::vector<uint8_t> body(uUncompressed);
	uLongf uInflated = uUncompressed;
	// A body that inflates to more or less than announced is refused (Z_BUF_ERROR when more).
	if (uncompress(body.data(), &uInflated, compressed.data(), uCompressed) != Z_OK || uInflated != uUncompressed)
		return nullptr;

	Strong<Stream> pBody = Strong<Stream>::Adopt(new CMemoryStream(body.data(), body.size(), CMemoryStream::MODE_READ));
	return ReadRoot(pBody, uVersion);
}

bool CChunk::SaveHBF(Stream* pStream, bool bCompressed, uint32_t version) const
{
	// Only the record form of versions 7 and 8 is written.
	if (version < 7 || version > HBF_VERSION)
		return false;

	Strong<CUnlimitedStream> pBody = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	{
		CBinaryWriter body(pBody);
		// A root record: no name, no payload, this chunk as its one child.
		if (!body.WriteUInt32(CHUNK_ROOT) || !body.WriteString("", 0) || !body.WriteUInt32(0) || !body.WriteUInt32(1)
			|| !body.WriteUInt32(m_uType))
			return false;
		if (!Write(pBody))
			return false;
	}

	CBinaryWriter writer(pStream);
	const uint8_t rgMagic[4] = {'H', 'B', 'F', bCompressed ? STORAGE_COMPRESSED : STORAGE_PLAIN};
	if (!writer.Write(rgMagic, sizeof(rgMagic)) || !writer.WriteUInt32(version))
		return false;
	if (version > 7 && !writer.WriteUInt32(0))
		return false;

	const uint64_t uBodySize = pBody->GetLength();
	if (!bCompressed)
		return pStream->Write(pBody->GetData(), uBodySize) == uBodySize;

	if (uBodySize > HBF_MAX_UNCOMPRESSED_SIZE)
		return false;
	uLongf uCompressed = compressBound(static_cast<uLong>(uBodySize));
	std::vector<uint8_t> compressed(uCompressed);
	if (compress(compressed.data(), &uCompressed, pBody->GetData(), static_cast<uLong>(uBodySize)) != Z_OK)
		return false;
	return writer.WriteUInt32(static_cast<uint32_t>(uBodySize)) && writer.WriteUInt32(static_cast<uint32_t>(uCompressed))
		&& writer.WriteUInt32(0) && pStream->Write(compressed.data(), uCompressed) == uCompressed;
}

} // namespace Vantor3D
