// The `blob` class, its globals (casti2f, castf2i, swap2, swap4, swapfloat) and the
// host's blob functions of the embedding interface.
#include <cstring>

#include "StdStream.h"

namespace Squirrel
{

namespace
{

// Registry slot holding the blob class. PushNewBlob reads it and RegisterBlobLibrary fills it.
constexpr const char* BLOB_CLASS = "std.blob";

// Gets the native object of the instance in slot 1, checked against the blob type tag. The result
// is null when self is not a blob.
CStdBlob* SelfBlob(CSqVM* pVM)
{
	return static_cast<CStdBlob*>(GetSelfStream(pVM, &g_BlobTypeTag));
}

// Declares pBlob in a method and returns the STREAM_INVALID error when self is not a usable blob.
#define BLOB_SELF(pBlob) \
	CStdBlob* pBlob = SelfBlob(pVM); \
	if (!pBlob) \
		return ThrowError(pVM, STREAM_INVALID)

SqResult BlobConstructor(CSqVM* pVM)
{
	// The size is optional and defaults to 0, giving an empty blob.
	SqInteger size = OptionalInteger(pVM, 2, 0);
	if (size < 0)
		return ThrowError(pVM, "cannot create blob with negative size");
	if (size > MAX_BLOB_SIZE)
		return ThrowError(pVM, "out of memory");
	if (!AttachStream(pVM, 1, new CStdBlob(size), true))
		return ThrowError(pVM, "cannot create blob");
	return 0;
}

SqResult BlobResize(CSqVM* pVM)
{
	BLOB_SELF(pBlob);
	// The size stays 0 when argument 2 cannot be read as an integer.
	SqInteger size = 0;
	GetInteger(pVM, 2, size);
	if (size < 0)
		return ThrowError(pVM, "negative size");
	if (size > MAX_BLOB_SIZE)
		return ThrowError(pVM, "out of memory");
	pBlob->Resize(size);
	return 0;
}

// Reverses the byte order inside each whole group of sizeof(T) bytes and leaves trailing bytes
// that do not fill a group alone. With swap4 on the five bytes 01 02 03 04 05, the result is 04 03
// 02 01 05.
template <typename T>
void SwapGroups(CStdBlob* pBlob)
{
	const SqInteger count = pBlob->Length() / static_cast<SqInteger>(sizeof(T));
	uint8_t* pData = pBlob->GetData();
	for (SqInteger i = 0; i < count; ++i)
	{
		uint8_t* pGroup = pData + i * static_cast<SqInteger>(sizeof(T));
		for (std::size_t j = 0; j < sizeof(T) / 2; ++j)
			std::swap(pGroup[j], pGroup[sizeof(T) - 1 - j]);
	}
}

SqResult BlobSwap2(CSqVM* pVM)
{
	BLOB_SELF(pBlob);
	SwapGroups<uint16_t>(pBlob);
	return 0;
}

SqResult BlobSwap4(CSqVM* pVM)
{
	BLOB_SELF(pBlob);
	SwapGroups<uint32_t>(pBlob);
	return 0;
}

// Index of a byte for _get/_set; false when the key is not an integer.
bool ByteIndex(CSqVM* pVM, SqInteger& index)
{
	// Only integer keys qualify, so a float key such as 1.0 is treated as not a byte.
	return GetType(pVM, 2) == SQOT_INTEGER && GetInteger(pVM, 2, index);
}

SqResult BlobGet(CSqVM* pVM)
{
	BLOB_SELF(pBlob);
	SqInteger index;
	if (!ByteIndex(pVM, index))
	{
		// Not a byte: the ordinary missing-index error.
		PushNull(pVM);
		// Throwing null tells the VM's _get handling that the key is absent, so it keeps searching
		// or reports its own missing-index error.
		return ThrowObject(pVM);
	}
	// There is no negative indexing, so -1 is out of range.
	if (index < 0 || index >= pBlob->Length())
		return ThrowError(pVM, "index out of range");
	// Bytes are pushed unsigned, 0..255, unlike string indexing, which yields signed values.
	PushInteger(pVM, pBlob->GetData()[index]);
	return 1;
}

SqResult BlobSet(CSqVM* pVM)
{
	BLOB_SELF(pBlob);
	SqInteger index, value = 0;
	if (!ByteIndex(pVM, index))
	{
		PushNull(pVM);
		return ThrowObject(pVM);
	}
	if (index < 0 || index >= pBlob->Length())
		return ThrowError(pVM, "index out of range");
	GetInteger(pVM, 3, value);
	// Only the low 8 bits are stored: 300 stores 44 and -1 stores 255.
	pBlob->GetData()[index] = static_cast<uint8_t>(value & 0xFF);
	// The expression result is the assigned value, not the stored byte.
	Push(pVM, 3);
	return 1;
}

// Cursor for foreach: null starts at byte 0, otherwise the cursor is the previous index plus one.
// Past the last byte it returns without pushing an index.
SqResult BlobNextIndex(CSqVM* pVM)
{
	BLOB_SELF(pBlob);
	SqInteger next = 0;
	if (GetType(pVM, 2) != SQOT_NULL)
	{
		GetInteger(pVM, 2, next);
		++next;
	}
	if (next >= pBlob->Length())
		return 0;
	PushInteger(pVM, next);
	return 1;
}

SqResult BlobTypeOf(CSqVM* pVM)
{
	PushString(pVM, "blob");
	return 1;
}

// The VM calls this after cloning an instance, with the copy in slot 1 and the source in slot 2.
// The copy gets its own CStdBlob built from the source's.
SqResult BlobCloned(CSqVM* pVM)
{
	void* pSource = nullptr;
	if (!GetInstanceUserPointer(pVM, 2, pSource, &g_BlobTypeTag) || !pSource)
		return ThrowError(pVM, STREAM_INVALID);
	auto* pCopy = new CStdBlob(*static_cast<CStdBlob*>(static_cast<CStdStream*>(pSource)));
	if (!AttachStream(pVM, 1, pCopy, false))
		return ThrowError(pVM, "cannot clone blob");
	return 0;
}

const tStdFunction g_BlobMethods[] = {
	{"constructor", BlobConstructor, -1, "xn"},
	{"resize", BlobResize, 2, "xn"},
	{"swap2", BlobSwap2, 1, "x"},
	{"swap4", BlobSwap4, 1, "x"},
	{"_set", BlobSet, 3, "x.n"},
	{"_get", BlobGet, 2, "x."},
	{"_typeof", BlobTypeOf, 1, "x"},
	{"_nexti", BlobNextIndex, 2, "x."},
	{"_cloned", BlobCloned, 2, "xx"},
	{nullptr, nullptr, 0, nullptr},
};

// Globals -------------------------------------------------------------------------------

SqResult CastIntegerToFloat(CSqVM* pVM)
{
	// The low 32 bits of the integer are reinterpreted as a float's bit pattern, so 0x3F800000
	// gives 1.0.
	SqInteger value = 0;
	GetInteger(pVM, 2, value);
	auto bits = static_cast<uint32_t>(value);
	float result;
	memcpy(&result, &bits, sizeof(result));
	PushFloat(pVM, result);
	return 1;
}

// Inverse of casti2f: the float's bits come back as an unsigned 32-bit value, so 1.0 gives
// 1065353216.
SqResult CastFloatToInteger(CSqVM* pVM)
{
	SqFloat value = 0;
	GetFloat(pVM, 2, value);
	uint32_t bits;
	memcpy(&bits, &value, sizeof(bits));
	PushInteger(pVM, bits);
	return 1;
}

SqResult Swap2(CSqVM* pVM)
{
	SqInteger value = 0;
	GetInteger(pVM, 2, value);
	auto bits = static_cast<uint16_t>(value);
	// Swaps the two low bytes and sign-extends from 16 bits: 0x0080 becomes 0x8000, pushed as
	// -32768.
	PushInteger(pVM, static_cast<int16_t>(static_cast<uint16_t>((bits >> 8) | (bits << 8))));
	return 1;
}

SqResult Swap4(CSqVM* pVM)
{
	SqInteger value = 0;
	GetInteger(pVM, 2, value);
	// Reverses the four low bytes and drops higher input bits: 0x11223344 gives 0x44332211.
	PushInteger(pVM, __builtin_bswap32(static_cast<uint32_t>(value)));
	return 1;
}

// Byte-reverses the float's 32-bit pattern and returns it as a float again.
SqResult SwapFloat(CSqVM* pVM)
{
	SqFloat value = 0;
	GetFloat(pVM, 2, value);
	uint32_t bits;
	memcpy(&bits, &value, sizeof(bits));
	bits = __builtin_bswap32(bits);
	memcpy(&value, &bits, sizeof(value));
	PushFloat(pVM, value);
	return 1;
}

const tStdFunction g_BlobGlobals[] = {
	{"casti2f", CastIntegerToFloat, 2, ".n"},
	{"castf2i", CastFloatToInteger, 2, ".n"},
	{"swap2", Swap2, 2, ".n"},
	{"swap4", Swap4, 2, ".n"},
	{"swapfloat", SwapFloat, 2, ".n"},
	{nullptr, nullptr, 0, nullptr},
};

}

// Leaves a new blob instance on top of the stack and returns its native object. When pData is
// given and size is positive, size bytes are copied from it. Returns null on failure.
CStdBlob* PushNewBlob(CSqVM* pVM, const void* pData, SqInteger size)
{
	if (size < 0 || size > MAX_BLOB_SIZE)
		return nullptr;
	PushRegistrySlot(pVM, BLOB_CLASS);
	if (!CreateInstance(pVM, -1))
	{
		Pop(pVM, 1);
		return nullptr;
	}
	// Drops the class below the new instance, so only the instance remains from this call.
	Remove(pVM, -2);
	auto* pBlob = new CStdBlob(size);
	if (pData && size > 0)
		memcpy(pBlob->GetData(), pData, static_cast<std::size_t>(size));
	if (!AttachStream(pVM, -1, pBlob, false))
	{
		Pop(pVM, 1);
		return nullptr;
	}
	return pBlob;
}

// Returns the blob's writable data pointer instead of the object; the new instance stays on the
// stack.
void* CreateBlob(CSqVM* pVM, SqInteger size)
{
	CStdBlob* pBlob = PushNewBlob(pVM, nullptr, size);
	return pBlob ? pBlob->GetData() : nullptr;
}

// Fails for anything that is not a blob instance; on success the data pointer and length are the
// blob's current ones.
bool GetBlob(CSqVM* pVM, SqInteger index, void*& pData, SqInteger& size)
{
	void* pPointer = nullptr;
	if (!GetInstanceUserPointer(pVM, index, pPointer, &g_BlobTypeTag) || !pPointer)
		return false;
	auto* pBlob = static_cast<CStdBlob*>(static_cast<CStdStream*>(pPointer));
	pData = pBlob->GetData();
	size = pBlob->Length();
	return true;
}

bool RegisterBlobLibrary(CSqVM* pVM)
{
	PushRegistrySlot(pVM, "std.stream");
	if (!NewClass(pVM, true))
		return false;
	SetTypeTag(pVM, -1, &g_BlobTypeTag);
	if (!RegisterStdFunctions(pVM, -1, g_BlobMethods))
		return false;
	// Duplicates the class, so one copy goes to the registry slot and the other becomes the root
	// "blob".
	Push(pVM, -1);
	SetRegistrySlot(pVM, BLOB_CLASS);
	if (!SetRootSlot(pVM, "blob"))
		return false;
	PushRootTable(pVM);
	bool bResult = RegisterStdFunctions(pVM, -1, g_BlobGlobals);
	Pop(pVM, 1);
	return bResult;
}

}
