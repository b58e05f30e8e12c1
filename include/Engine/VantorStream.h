// Byte streams. Every byte the server reads or writes goes through Stream: packets,
// script files, resource files, archives, logs. Multi-byte values are host order,
// which on the supported platform is little-endian; nothing here swaps bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CStreamImpl;

class Stream : public CBaseObject
{
public:
	using CBaseObject::CBaseObject;

	// Bytes delivered; 0 on failure or at the end.
	virtual size_t Read(void* buffer, size_t count) = 0;
	// Bytes accepted.
	virtual size_t Write(const void* buffer, size_t count) = 0;
	// origin 0 = start, 1 = current position, 2 = end; any other origin fails.
	virtual bool Seek(long offset, int origin) = 0;
	virtual int64_t Tell() = 0;
	virtual uint64_t GetLength();
	virtual bool SetModifiedTime(long time);
	virtual bool GetModifiedTime(long& time) const;

	bool Rewind() { return Seek(0, SEEK_SET); }

	CStreamImpl* m_pStreamImpl = nullptr;
};

// A window onto memory that it does not grow.
class CMemoryStream : public Stream
{
public:
	enum
	{
		MODE_READ = 1,
		MODE_WRITE = 2,
	};

	// `owner` (may be null) keeps the memory alive for as long as the stream lives.
	CMemoryStream(void* data, uint64_t length, int mode = MODE_READ | MODE_WRITE, CBaseObject* owner = nullptr);

	size_t Read(void* buffer, size_t count) override;
	size_t Write(const void* buffer, size_t count) override;
	bool Seek(long offset, int origin) override;
	int64_t Tell() override { return m_iPosition; }
	uint64_t GetLength() override { return m_uLength; }

	uint8_t* GetData() const { return m_pData; }

private:
	Strong<CBaseObject> m_pOwner;
	uint8_t* m_pData;
	uint64_t m_uLength;
	int64_t m_iPosition = 0;
	int m_iMode;
};

// A growable in-memory buffer; small contents stay in the object's inline storage.
class CUnlimitedStream : public Stream
{
public:
	static constexpr size_t INLINE_CAPACITY = 4096;

	CUnlimitedStream();
	~CUnlimitedStream() override;

	size_t Read(void* buffer, size_t count) override;
	size_t Write(const void* buffer, size_t count) override;
	bool Seek(long offset, int origin) override;
	int64_t Tell() override { return m_iPosition; }
	uint64_t GetLength() override { return m_uLength; }

	// Writes the sizeof(T) bytes of a value; true only when all were accepted.
	template<class T>
	bool Write(const T& value)
	{
		static_assert(std::is_trivially_copyable_v<T>);
		return Write(&value, sizeof(T)) == sizeof(T);
	}

	uint8_t* GetData() const { return m_pData; }
	size_t GetCapacity() const { return m_uCapacity; }
	// Empties the buffer; the storage is kept.
	void Reset() { m_uLength = 0; m_iPosition = 0; }

private:
	bool Reserve(uint64_t required);

	uint8_t* m_pData;
	size_t m_uCapacity;
	uint64_t m_uLength = 0;
	int64_t m_iPosition = 0;
	uint8_t m_InlineBuffer[INLINE_CAPACITY];
};

// A standard I/O file, closed when the last reference goes.
class CStandardStream : public Stream
{
public:
	explicit CStandardStream(FILE* file);
	~CStandardStream() override;

	size_t Read(void* buffer, size_t count) override;
	size_t Write(const void* buffer, size_t count) override;
	bool Seek(long offset, int origin) override;
	int64_t Tell() override;
	bool GetModifiedTime(long& time) const override;
	bool Flush();

	FILE* GetFile() const { return m_pFile; }

private:
	FILE* m_pFile;
};

// A window onto part of another stream (archive members, chunk payloads).
class CStreamRangeStream : public Stream
{
public:
	CStreamRangeStream(Stream* source, int64_t start, uint64_t length);

	size_t Read(void* buffer, size_t count) override;
	size_t Write(const void* buffer, size_t count) override;
	bool Seek(long offset, int origin) override;
	int64_t Tell() override { return m_iPosition; }
	uint64_t GetLength() override { return m_uLength; }

private:
	Strong<Stream> m_pSource;
	int64_t m_iStart;
	uint64_t m_uLength;
	int64_t m_iPosition = 0;
};


class CBinaryWriter
{
public:
	explicit CBinaryWriter(Stream* stream) : m_pStream(stream) {}

	bool WriteInt8(int8_t value) { return WriteRaw(&value, 1); }
	bool WriteUInt8(uint8_t value) { return WriteRaw(&value, 1); }
	bool WriteUInt8(const uint8_t* values, size_t count) { return WriteRaw(values, count); }
	bool WriteUInt16(uint16_t value) { return WriteRaw(&value, 2); }
	bool WriteUInt16(const uint16_t* values, size_t count) { return WriteRaw(values, count * 2); }
	bool WriteInt32(int32_t value) { return WriteRaw(&value, 4); }
	bool WriteInt32(const int32_t* values, size_t count) { return WriteRaw(values, count * 4); }
	bool WriteUInt32(uint32_t value) { return WriteRaw(&value, 4); }
	bool WriteUInt32(const uint32_t* values, size_t count) { return WriteRaw(values, count * 4); }
	bool WriteInt64(int64_t value) { return WriteRaw(&value, 8); }
	bool WriteSingle(float value) { return WriteRaw(&value, 4); }
	bool WriteDouble(double value) { return WriteRaw(&value, 8); }
	bool WriteBoolean(bool value) { uint8_t b = value ? 1 : 0; return WriteRaw(&b, 1); }
	bool Write7BitEncodedInt(int value);
	bool WriteString(const char* text, size_t length);
	bool WriteString(const char* text) { return WriteString(text, text ? strlen(text) : 0); }
	bool Write(const void* buffer, size_t count) { return WriteRaw(buffer, count); }

	static size_t Get7BitEncodedIntSize(int value);
	static size_t GetStringSize(size_t length) { return Get7BitEncodedIntSize(static_cast<int>(length)) + length; }

	Stream* GetStream() const { return m_pStream; }

private:
	bool WriteRaw(const void* buffer, size_t count) { return m_pStream->Write(buffer, count) != 0; }

	Strong<Stream> m_pStream;
};

class CBinaryReader
{
public:
	explicit CBinaryReader(Stream* stream) : m_pStream(stream) {}

	bool ReadInt8(int8_t* out, size_t count = 1) { return ReadRaw(out, count); }
	bool ReadUInt8(uint8_t* out, size_t count = 1) { return ReadRaw(out, count); }
	bool ReadUInt16(uint16_t* out, size_t count = 1) { return ReadRaw(out, count * 2); }
	bool ReadInt16(int16_t* out, size_t count = 1) { return ReadRaw(out, count * 2); }
	bool ReadInt32(int32_t* out, size_t count = 1) { return ReadRaw(out, count * 4); }
	bool ReadUInt32(uint32_t* out, size_t count = 1) { return ReadRaw(out, count * 4); }
	bool ReadInt64(int64_t* out, size_t count = 1) { return ReadRaw(out, count * 8); }
	bool ReadUInt64(uint64_t* out, size_t count = 1) { return ReadRaw(out, count * 8); }
	bool ReadSingle(float* out, size_t count = 1) { return ReadRaw(out, count * 4); }
	bool ReadDouble(double* out, size_t count = 1) { return ReadRaw(out, count * 8); }
	// Leaves `out` unchanged when the byte cannot be read.
	bool ReadBoolean(bool& out);
	// x, y, z as singles into three consecutive floats.
	bool ReadVector3D(float* xyz) { return ReadRaw(xyz, 12); }
	bool Read7BitEncodedInt(int* out);
	// A new NUL-terminated buffer owned by the caller (free with delete[]); null on failure.
	char* ReadString(size_t* length);
	// A new buffer of `count` bytes owned by the caller (delete[]); null when nothing was read.
	uint8_t* Read(size_t count);

	Stream* GetStream() const { return m_pStream; }

private:
	bool ReadRaw(void* out, size_t count) { return m_pStream->Read(out, count) != 0; }

	Strong<Stream> m_pStream;
};

enum eTextEncoding
{
	TEXT_ENCODING_UNKNOWN = 0,
	TEXT_ENCODING_UTF8 = 1,
	TEXT_ENCODING_UTF16 = 2,
	TEXT_ENCODING_UTF32 = 3,
};

// Decodes a text stream into memory on the first read, honouring byte-order marks.
class CTextReader
{
public:
	static constexpr size_t LINE_BUFFER_SIZE = 1024;

	explicit CTextReader(Stream* stream);
	~CTextReader();
	CTextReader(const CTextReader&) = delete;
	CTextReader& operator=(const CTextReader&) = delete;

	void DetermineEncoding();
	size_t Read(char* buffer, size_t count);
	bool ReadCharacter(char32_t& out);
	// `buffer` holds LINE_BUFFER_SIZE bytes.
	bool ReadLine(char* buffer, size_t size, size_t* length);
	void Close();

	eTextEncoding GetEncoding() const { return m_eEncoding; }
	bool IsBigEndian() const { return m_bBigEndian; }
	// The decoded text (loads it if needed); stays owned by the reader.
	const char* GetText(size_t* length);
	size_t GetPosition() const { return m_uPosition; }

private:
	void Load();
	bool EnsureLoaded();

	eTextEncoding m_eEncoding = TEXT_ENCODING_UNKNOWN;
	bool m_bBigEndian = false;
	Strong<Stream> m_pStream;
	size_t m_uLength = 0;
	size_t m_uPosition = 0;
	char* m_pText = nullptr;
};

class CTextWriter
{
public:
	explicit CTextWriter(Stream* stream, eTextEncoding encoding = TEXT_ENCODING_UTF8, bool bigEndian = false)
		: m_eEncoding(encoding), m_bBigEndian(bigEndian), m_pStream(stream) {}

	bool Write(const char* text, size_t length);
	bool Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
	eTextEncoding m_eEncoding;
	bool m_bBigEndian;
	Strong<Stream> m_pStream;
};

} // namespace Vantor3D
