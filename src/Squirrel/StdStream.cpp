/*
 * Implements the natives of the script `stream` class and the in-memory blob stream behind them.
 * Each native finds its `CStdStream` through the user pointer of `this`, rejects a missing or
 * closed stream with `STREAM_INVALID`, and then calls the stream's virtual methods, so blobs and
 * files share one set of natives. `CStdBlob` keeps capacity, length and position apart, and every
 * read, write and seek is clamped against them. `AttachStream` hands a stream's ownership to an
 * instance through a release hook. `RegisterStreamLibrary` builds the tagged class and publishes
 * it both in the registry and in the root table.
 */
#include "StdStream.h"

#include <algorithm>
#include <cstring>

namespace Squirrel
{

// Only the addresses of these tags matter: each serves as a unique type tag for its class.
int g_StreamTypeTag;
int g_BlobTypeTag;
int g_FileTypeTag;

namespace
{

// Release hook of stream instances: frees the stream when its instance goes. The size argument is
// unused.
void ReleaseStream(void* pPointer, SqInteger)
{
	delete static_cast<CStdStream*>(pPointer);
}

// Instances of classes derived from the tagged one (blob, file) are accepted too. A closed file
// yields null, so every native throws `STREAM_INVALID` for it as for a foreign object.
CStdStream* Self(CSqVM* pVM)
{
	CStdStream* pStream = GetSelfStream(pVM, &g_StreamTypeTag);
	return pStream && pStream->IsOpen() ? pStream : nullptr;
}

// Declares the stream and returns the thrown error from the enclosing native. It needs a parameter
// named `pVM` and must come before anything that pushes.
#define STREAM_SELF(pStream) \
	CStdStream* pStream = Self(pVM); \
	if (!pStream) \
		return ThrowError(pVM, STREAM_INVALID)

// Collects at most `size` bytes in chunks of up to 4096. For example, with a size of 10000 it asks
// for 4096, 4096 and then 1808 bytes. A read that returns fewer bytes than asked is taken as the
// end. A size of zero or less never enters the loop, so it throws like an exhausted stream.
SqResult StreamReadBlob(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	SqInteger size = 0;
	GetInteger(pVM, 2, size);
	// Read in bounded chunks: a file's length is not known up front.
	std::vector<uint8_t> data;
	uint8_t buffer[4096];
	while (static_cast<SqInteger>(data.size()) < size)
	{
		SqInteger chunk = std::min<SqInteger>(size - static_cast<SqInteger>(data.size()), sizeof(buffer));
		SqInteger read = pStream->Read(buffer, chunk);
		if (read <= 0)
			break;
		data.insert(data.end(), buffer, buffer + read);
		if (read < chunk)
			break;
	}
	if (data.empty())
		return ThrowError(pVM, "no data left to read");
	if (!PushNewBlob(pVM, data.data(), static_cast<SqInteger>(data.size())))
		return ThrowError(pVM, "out of memory");
	return 1;
}

// True only when exactly `sizeof(T)` bytes arrived. The bytes land in the value as they are, in
// host byte order.
template <typename T>
bool ReadValue(CStdStream* pStream, T& value)
{
	return pStream->Read(&value, sizeof(value)) == static_cast<SqInteger>(sizeof(value));
}

// The format is a character code: l/i/s/w/c/b are 64-, 32- and 16-bit signed, 16-bit unsigned, and
// 8-bit signed and unsigned integers; f/d are float and double. A short read throws "io error".
SqResult StreamReadN(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	SqInteger format = 0;
	GetInteger(pVM, 2, format);
	bool bRead = false;
	switch (format)
	{
	case 'l': { int64_t v; if ((bRead = ReadValue(pStream, v))) PushInteger(pVM, v); break; }
	case 'i': { int32_t v; if ((bRead = ReadValue(pStream, v))) PushInteger(pVM, v); break; }
	case 's': { int16_t v; if ((bRead = ReadValue(pStream, v))) PushInteger(pVM, v); break; }
	case 'w': { uint16_t v; if ((bRead = ReadValue(pStream, v))) PushInteger(pVM, v); break; }
	case 'c': { int8_t v; if ((bRead = ReadValue(pStream, v))) PushInteger(pVM, v); break; }
	case 'b': { uint8_t v; if ((bRead = ReadValue(pStream, v))) PushInteger(pVM, v); break; }
	case 'f': { float v; if ((bRead = ReadValue(pStream, v))) PushFloat(pVM, v); break; }
	case 'd': { double v; if ((bRead = ReadValue(pStream, v))) PushFloat(pVM, static_cast<SqFloat>(v)); break; }
	default:
		return ThrowError(pVM, "invalid format");
	}
	if (!bRead)
		return ThrowError(pVM, "io error");
	return 1;
}

template <typename T>
bool WriteValue(CStdStream* pStream, T value)
{
	return pStream->Write(&value, sizeof(value)) == static_cast<SqInteger>(sizeof(value));
}

// Both an integer and a float are read from the value at index 2, so whichever kind the script
// passed is available to the chosen format. Narrowing casts keep the low bits; for example, 300
// written with 'b' stores 44.
SqResult StreamWriteN(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	SqInteger format = 0;
	GetInteger(pVM, 3, format);
	SqInteger iValue = 0;
	SqFloat fValue = 0;
	GetInteger(pVM, 2, iValue);
	GetFloat(pVM, 2, fValue);
	bool bWritten;
	switch (format)
	{
	case 'l': bWritten = WriteValue(pStream, iValue); break;
	case 'i': bWritten = WriteValue(pStream, static_cast<int32_t>(iValue)); break;
	case 's': bWritten = WriteValue(pStream, static_cast<int16_t>(iValue)); break;
	case 'w': bWritten = WriteValue(pStream, static_cast<uint16_t>(iValue)); break;
	case 'c': bWritten = WriteValue(pStream, static_cast<int8_t>(iValue)); break;
	case 'b': bWritten = WriteValue(pStream, static_cast<uint8_t>(iValue)); break;
	case 'f': bWritten = WriteValue(pStream, fValue); break;
	case 'd': bWritten = WriteValue(pStream, static_cast<double>(fValue)); break;
	default:
		return ThrowError(pVM, "invalid format");
	}
	if (!bWritten)
		return ThrowError(pVM, "io error");
	// Nothing is pushed, so the script receives null.
	return 0;
}

SqResult StreamWriteBlob(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	void* pData = nullptr;
	SqInteger size = 0;
	// Yields the data pointer and byte count of the blob argument. A non-blob argument throws.
	if (!GetBlob(pVM, 2, pData, size))
		return ThrowError(pVM, "invalid parameter");
	// An empty blob skips `Write` and succeeds, pushing 0.
	SqInteger written = size > 0 ? pStream->Write(pData, size) : 0;
	if (written != size)
		return ThrowError(pVM, "io error");
	PushInteger(pVM, written);
	return 1;
}

SqResult StreamSeek(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	SqInteger offset = 0;
	GetInteger(pVM, 2, offset);
	eSeekOrigin eOrigin;
	// The origin defaults to 'b'. A refused target is not thrown: the script receives Seek's -1.
	switch (OptionalInteger(pVM, 3, 'b'))
	{
	case 'b': eOrigin = SEEK_ORIGIN_BEGIN; break;
	case 'c': eOrigin = SEEK_ORIGIN_CURRENT; break;
	case 'e': eOrigin = SEEK_ORIGIN_END; break;
	default:
		return ThrowError(pVM, "invalid origin");
	}
	PushInteger(pVM, pStream->Seek(offset, eOrigin));
	return 1;
}

SqResult StreamTell(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	PushInteger(pVM, pStream->Tell());
	return 1;
}

SqResult StreamLen(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	PushInteger(pVM, pStream->Length());
	return 1;
}

SqResult StreamFlush(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	// Failure returns nothing (null to the script); success returns 1.
	if (!pStream->Flush())
		return 0;
	PushInteger(pVM, 1);
	return 1;
}

SqResult StreamEos(CSqVM* pVM)
{
	STREAM_SELF(pStream);
	if (!pStream->AtEnd())
		return 0;
	PushInteger(pVM, 1);
	return 1;
}

// Each entry holds a name, a native, a parameter count including `this`, and a typemask. A
// negative count is a minimum, so `seek` takes an optional origin. The null entry ends the table.
const tStdFunction g_StreamMethods[] = {
	{"readblob", StreamReadBlob, 2, "xn"},
	{"readn", StreamReadN, 2, "xn"},
	{"writeblob", StreamWriteBlob, 2, "xx"},
	{"writen", StreamWriteN, 3, "xnn"},
	{"seek", StreamSeek, -2, "xnn"},
	{"tell", StreamTell, 1, "x"},
	{"len", StreamLen, 1, "x"},
	{"eos", StreamEos, 1, "x"},
	{"flush", StreamFlush, 1, "x"},
	{nullptr, nullptr, 0, nullptr},
};

}

// Blob ------------------------------------------------------------------------------

// The buffer never becomes empty, so that the data pointer of an empty blob is valid.
CStdBlob::CStdBlob(SqInteger size) : m_Data(static_cast<std::size_t>(std::max<SqInteger>(size, 1))), m_iLength(size)
{
}

// Reads are clamped to the bytes between the position and the length. For example, with length 10
// and position 8, a request for 5 copies 2. At the end it returns 0.
SqInteger CStdBlob::Read(void* pBuffer, SqInteger size)
{
	size = std::min(size, m_iLength - m_iPosition);
	if (size <= 0)
		return 0;
	memcpy(pBuffer, m_Data.data() + m_iPosition, static_cast<std::size_t>(size));
	m_iPosition += size;
	return size;
}

SqInteger CStdBlob::Write(const void* pBuffer, SqInteger size)
{
	// The check is written as `size > MAX - position` so that `position + size` is never formed
	// when it would overflow.
	if (size <= 0 || size > MAX_BLOB_SIZE - m_iPosition)
		return 0;
	const auto end = static_cast<std::size_t>(m_iPosition + size);
	// Capacity grows to at least double, so repeated appends stay cheap. For example, capacity 3
	// with a 1-byte write at position 3 grows to 6, not 4.
	if (end > m_Data.size())
		m_Data.resize(std::max(end, m_Data.size() * 2));
	memcpy(m_Data.data() + m_iPosition, pBuffer, static_cast<std::size_t>(size));
	m_iPosition += size;
	// Writing inside the existing data leaves the length as it was. Only writing past the end
	// lengthens it.
	m_iLength = std::max(m_iLength, m_iPosition);
	return size;
}

// The target must lie within 0..length. For example, with length 10 and position 4, a
// current-relative offset of 7 (target 11) returns -1 and leaves the position, while -4 moves to
// 0.
SqInteger CStdBlob::Seek(SqInteger offset, eSeekOrigin eOrigin)
{
	SqInteger base = eOrigin == SEEK_ORIGIN_BEGIN ? 0 : eOrigin == SEEK_ORIGIN_CURRENT ? m_iPosition : m_iLength;
	if (offset < -base || offset > m_iLength - base)
		return -1;
	m_iPosition = base + offset;
	return 0;
}

// Sets the capacity, keeping at least one byte so the data pointer stays valid. Growing keeps the
// length and zero-fills the new capacity. Shrinking cuts the length and then the position to fit.
void CStdBlob::Resize(SqInteger size)
{
	m_Data.resize(static_cast<std::size_t>(std::max<SqInteger>(size, 1)));
	m_iLength = std::min(m_iLength, size);
	m_iPosition = std::min(m_iPosition, m_iLength);
}

// Shared helpers ----------------------------------------------------------------------

CStdStream* GetSelfStream(CSqVM* pVM, void* pTag)
{
	// Index 1 is `this`. The tag check is what makes a foreign instance yield null.
	void* pPointer = nullptr;
	if (!GetInstanceUserPointer(pVM, 1, pPointer, pTag))
		return nullptr;
	return static_cast<CStdStream*>(pPointer);
}

bool AttachStream(CSqVM* pVM, SqInteger index, CStdStream* pStream, bool bFreeOld)
{
	void* pOld = nullptr;
	// The old pointer is read without a tag check and freed before the new one is set.
	if (bFreeOld && GetInstanceUserPointer(pVM, index, pOld, nullptr) && pOld)
		delete static_cast<CStdStream*>(pOld);
	// On failure the instance's pointer is cleared and the new stream freed. Either way the caller
	// no longer owns `pStream`.
	if (!SetInstanceUserPointer(pVM, index, pStream) || !SetReleaseHook(pVM, index, ReleaseStream))
	{
		SetInstanceUserPointer(pVM, index, nullptr);
		delete pStream;
		return false;
	}
	return true;
}

bool RegisterStreamLibrary(CSqVM* pVM)
{
	// Makes a class with no base, tags it, and fills it with the shared natives.
	if (!NewClass(pVM, false))
		return false;
	SetTypeTag(pVM, -1, &g_StreamTypeTag);
	if (!RegisterStdFunctions(pVM, -1, g_StreamMethods))
		return false;
	// The class is duplicated so that both the registry slot "std.stream" and the root slot
	// "stream" receive it.
	Push(pVM, -1);
	SetRegistrySlot(pVM, "std.stream");
	return SetRootSlot(pVM, "stream");
}

}
