// The `stream` base of blobs and files: a byte stream behind an instance's user
// pointer, and the natives every stream shares.
#pragma once

#include <cstdint>
#include <vector>

#include "StdLibrary.h"

namespace Squirrel
{

enum eSeekOrigin
{
	SEEK_ORIGIN_BEGIN,
	SEEK_ORIGIN_CURRENT,
	SEEK_ORIGIN_END,
};

class CStdStream
{
public:
	virtual ~CStdStream() = default;

	// Each returns how many bytes it moved.
	virtual SqInteger Read(void* pBuffer, SqInteger size) = 0;
	virtual SqInteger Write(const void* pBuffer, SqInteger size) = 0;
	virtual bool Flush() = 0;
	virtual SqInteger Tell() = 0;
	virtual SqInteger Length() = 0;
	// 0 on success, -1 when the target is refused.
	virtual SqInteger Seek(SqInteger offset, eSeekOrigin eOrigin) = 0;
	virtual bool AtEnd() = 0;
	// False once a file was closed.
	virtual bool IsOpen() const { return true; }
};

// Growable byte buffer. Capacity and length are distinct: `Resize` sets the capacity
// and only ever shortens the length, writes lengthen it.
// Largest blob a script can make; the reference has no limit, but a script must not be
// able to take the process down with one allocation.
constexpr SqInteger MAX_BLOB_SIZE = SqInteger(1) << 30;

class CStdBlob final : public CStdStream
{
public:
	explicit CStdBlob(SqInteger size = 0);

	SqInteger Read(void* pBuffer, SqInteger size) override;
	SqInteger Write(const void* pBuffer, SqInteger size) override;
	bool Flush() override { return true; }
	SqInteger Tell() override { return m_iPosition; }
	SqInteger Length() override { return m_iLength; }
	SqInteger Seek(SqInteger offset, eSeekOrigin eOrigin) override;
	bool AtEnd() override { return m_iPosition >= m_iLength; }

	void Resize(SqInteger size);
	uint8_t* GetData() { return m_Data.data(); }

private:
	std::vector<uint8_t> m_Data; // its size is the capacity
	SqInteger m_iLength = 0;
	SqInteger m_iPosition = 0;
};

extern int g_StreamTypeTag;
extern int g_BlobTypeTag;
extern int g_FileTypeTag;

// The stream behind `this` of a native whose class (or a base) has `pTag`; null when
// there is none. Natives throw `STREAM_INVALID` then.
CStdStream* GetSelfStream(CSqVM* pVM, void* pTag);
constexpr const char* STREAM_INVALID = "invalid type tag";

// Makes `pStream` the stream of the instance at `index`; the instance frees it when it
// goes. With `bFreeOld` an earlier stream of the instance is freed (a constructor run
// twice); a clone's pointer still belongs to its original.
bool AttachStream(CSqVM* pVM, SqInteger index, CStdStream* pStream, bool bFreeOld);

// Pushes a new blob holding `size` bytes copied from `pData` (zeroed when null).
CStdBlob* PushNewBlob(CSqVM* pVM, const void* pData, SqInteger size);

}
