// Chunk trees: the record format, the type registry and the raw-data chunk kinds.
//
// Record, versions 7 and 8:  name (varint length + bytes), u32 payload size, payload,
//                            u32 child count, then per child: u32 type, child record.
// Record, version 6:         u16 header size, name (rest of the header skipped),
//                            u32 body size, u32 payload size, payload, rest of the body
//                            skipped, u16 child count, children as above.
// Every size is checked against what the stream still holds before it is used.
#include "Engine/VantorHBF.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "Engine/VantorLog.h"
#include "Engine/VantorStream.h"
#include "Engine/VantorTexture.h"
#include "StreamBounds.h"

namespace Vantor3D
{

namespace
{

// Smallest child record, type number included: every field present, name and payload empty.
constexpr uint64_t MIN_CHILD_BYTES_V7 = 4 + 1 + 4 + 4;
// Version 6 child: 4 type, 2 header size, 1 name length byte, 4 body size, 4 payload size, 2 child
// count.
constexpr uint64_t MIN_CHILD_BYTES_V6 = 4 + 2 + 1 + 4 + 4 + 2;
// Caps the up-front reserve, so a large but plausible child count cannot allocate much before its
// children are actually read.
constexpr uint64_t MAX_CHILD_RESERVE = 1024;

template<class T>
bool ReadValue(Stream* pStream, T& out)
{
	// Copies the raw bytes of T in host byte order.
	return ReadExact(pStream, &out, sizeof(T));
}

bool SeekTo(Stream* pStream, uint64_t position)
{
	return pStream->Seek(static_cast<long>(position), SEEK_SET);
}

} // namespace

// ---- CChunk ----

CChunk::CChunk(uint32_t type) : m_uType(type)
{
}

CChunk::~CChunk()
{
	// A chunk deleted while attached leaves its parent first; its own children go with it.
	Orphan();
	ClearChildren();
}

bool CChunk::ReadData(Stream*)
{
	// Base chunks have no payload; the seek after ReadData skips the payload of a type that has no
	// reader.
	return true;
}

bool CChunk::WriteData(Stream*) const
{
	return true;
}

// Called on each child once it has been read and attached.
void CChunk::Process()
{
}

bool CChunk::Read(Stream* pStream)
{
	// The top call starts at depth 0 and each child level adds one, up to CHUNK_MAX_DEPTH.
	return ReadRecord(pStream, 0);
}

bool CChunk::ReadRecord(Stream* pStream, unsigned depth)
{
	// Reading appends children, so the chunk must start with none.
	VASSERT(m_Children.size() == 0);
	if (depth > CHUNK_MAX_DEPTH)
		return false;

	// m_uVersion is set by whoever reads this record; each child inherits it below.
	const bool bVersion6 = m_uVersion < 7;
	uint64_t uBodyEnd = 0;
	if (bVersion6)
	{
		uint16_t uHeaderSize;
		if (!ReadValue(pStream, uHeaderSize))
			return false;
		int64_t iHeaderStart = pStream->Tell();
		// The header size must fit in what is left; the name must end inside the header, and the
		// rest of the header is skipped by seeking to its end.
		if (iHeaderStart < 0 || uHeaderSize > GetRemainingBytes(pStream))
			return false;
		if (!ReadLengthPrefixed(pStream, m_Name))
			return false;
		uint64_t uHeaderEnd = static_cast<uint64_t>(iHeaderStart) + uHeaderSize;
		if (static_cast<uint64_t>(pStream->Tell()) > uHeaderEnd || !SeekTo(pStream, uHeaderEnd))
			return false;

		uint32_t uBodySize;
		if (!ReadValue(pStream, uBodySize) || uBodySize > GetRemainingBytes(pStream))
			return false;
		// uBodyEnd is where the version 6 child count begins.
		uBodyEnd = static_cast<uint64_t>(pStream->Tell()) + uBodySize;
	}
	else if (!ReadLengthPrefixed(pStream, m_Name))
	{
		return false;
	}

	uint32_t uPayloadSize;
	if (!ReadValue(pStream, uPayloadSize) || uPayloadSize > GetRemainingBytes(pStream))
		return false;
	int64_t iPayloadStart = pStream->Tell();
	if (iPayloadStart < 0)
		return false;
	uint64_t uPayloadEnd = static_cast<uint64_t>(iPayloadStart) + uPayloadSize;
	// In version 6 the payload must lie within the body.
	if (bVersion6 && uPayloadEnd > uBodyEnd)
		return false;
	{
		// ReadData sees only a window over the payload bytes, so it cannot read into the next
		// field; the window is released when the block ends.
		Strong<Stream> pWindow = Strong<Stream>::Adopt(new CStreamRangeStream(pStream, iPayloadStart, uPayloadSize));
		if (!ReadData(pWindow))
			return false;
	}
	// Whatever the payload reader consumed, the record goes on after the payload (and,
	// in version 6, after the rest of the body).
	if (!SeekTo(pStream, bVersion6 ? uBodyEnd : uPayloadEnd))
		return false;

	uint64_t uChildCount;
	if (bVersion6)
	{
		uint16_t uCount;
		if (!ReadValue(pStream, uCount))
			return false;
		uChildCount = uCount;
	}
	else
	{
		uint32_t uCount;
		if (!ReadValue(pStream, uCount))
			return false;
		uChildCount = uCount;
	}
	// Each child takes at least the minimum record size, so a count that cannot fit in the rest of
	// the stream is rejected before any allocation; with 100 bytes left in version 7, at most 7
	// children (100 / 13) pass.
	if (uChildCount > GetRemainingBytes(pStream) / (bVersion6 ? MIN_CHILD_BYTES_V6 : MIN_CHILD_BYTES_V7))
		return false;

	m_Children.reserve(static_cast<size_t>(std::min<uint64_t>(uChildCount, MAX_CHILD_RESERVE)));
	for (uint64_t i = 0; i < uChildCount; ++i)
	{
		uint32_t uType;
		if (!ReadValue(pStream, uType))
			return false;
		// An unregistered type still gets a plain CChunk, so Create never returns null.
		std::unique_ptr<CChunk> pChild(CChunkTypes::Create(uType));
		// The version is set before reading, because the child's layout depends on it.
		pChild->m_uVersion = m_uVersion;
		if (!pChild->ReadRecord(pStream, depth + 1))
			return false;
		// Parent and index are set only after a successful read; a child that fails is deleted by
		// its unique_ptr.
		pChild->m_pParent = this;
		pChild->m_uIndex = m_Children.size();
		m_Children.push_back(std::move(pChild));
		// Process runs after the child is attached, so it can see its parent and index.
		m_Children.back()->Process();
	}
	return true;
}

bool CChunk::Write(Stream* pStream) const
{
	// Writing always uses the version 7/8 layout.
	CBinaryWriter writer(pStream);
	// The payload size comes first, so the payload is gathered before it is written.
	Strong<CUnlimitedStream> pPayload = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	if (!WriteData(pPayload))
		return false;
	uint64_t uPayloadSize = pPayload->GetLength();
	// Both sizes are stored as u32.
	if (uPayloadSize > UINT32_MAX || m_Children.size() > UINT32_MAX)
		return false;

	if (!writer.WriteString(m_Name.data(), m_Name.size()) || !writer.WriteUInt32(static_cast<uint32_t>(uPayloadSize)))
		return false;
	// An empty payload writes no bytes.
	if (uPayloadSize > 0 && pStream->Write(pPayload->GetData(), uPayloadSize) != uPayloadSize)
		return false;
	if (!writer.WriteUInt32(static_cast<uint32_t>(m_Children.size())))
		return false;
	for (const std::unique_ptr<CChunk>& pChild : m_Children)
	{
		// Each child is prefixed by its type number, as ReadRecord expects.
		if (!writer.WriteUInt32(pChild->GetType()) || !pChild->Write(pStream))
			return false;
	}
	return true;
}

void CChunk::AddChild(CChunk* pChild)
{
	// A chunk cannot be added to itself; a chunk that already has a parent is moved.
	VASSERT(pChild && pChild != this);
	if (!pChild || pChild == this)
		return;
	pChild->Orphan();
	pChild->m_pParent = this;
	pChild->m_uIndex = m_Children.size();
	// The parent takes ownership through a unique_ptr.
	m_Children.emplace_back(pChild);
}

void CChunk::ClearChildren()
{
	// Parents are cleared before the swapped-out vector destroys the children, so the Orphan call
	// in each child's destructor returns at once instead of editing the vector being destroyed.
	std::vector<std::unique_ptr<CChunk>> released;
	released.swap(m_Children);
	for (std::unique_ptr<CChunk>& pChild : released)
		pChild->m_pParent = nullptr;
}

void CChunk::Orphan()
{
	CChunk* pParent = m_pParent;
	if (!pParent)
		return;
	// m_uIndex must match the child's position; on a mismatch the chunk stays attached.
	VASSERT(m_uIndex < pParent->m_Children.size() && pParent->m_Children[m_uIndex].get() == this);
	if (m_uIndex >= pParent->m_Children.size() || pParent->m_Children[m_uIndex].get() != this)
		return;
	// Released before erasing so the erase does not delete this chunk; ownership passes to the
	// caller.
	pParent->m_Children[m_uIndex].release();
	pParent->m_Children.erase(pParent->m_Children.begin() + static_cast<std::ptrdiff_t>(m_uIndex));
	// Later siblings shift down one place, so their indices are renumbered from the gap onward.
	pParent->ReindexChildren(m_uIndex);
	m_pParent = nullptr;
	m_uIndex = 0;
}

void CChunk::ReindexChildren(size_t from)
{
	for (size_t i = from; i < m_Children.size(); ++i)
		m_Children[i]->m_uIndex = i;
}

CChunk* CChunk::FindChunk(uint32_t type, size_t start, const char* name) const
{
	// A null name matches only unnamed children; the comparison ignores case, so "Mesh" matches
	// "MESH".
	size_t uNameLength = name ? strlen(name) : 0;
	for (size_t i = start; i < m_Children.size(); ++i)
	{
		const CChunk* pChild = m_Children[i].get();
		if (pChild->m_uType == type && pChild->m_Name.size() == uNameLength
			&& strncasecmp(pChild->m_Name.c_str(), name ? name : "", uNameLength) == 0)
			return m_Children[i].get();
	}
	return nullptr;
}

// ---- CChunkTypes ----

namespace
{

template<class T>
CChunk* CreateChunk(uint32_t)
{
	// The type argument is ignored because T fixes its own type.
	return new T();
}

CChunk* CreateDataChunk(uint32_t type)
{
	// Data chunks keep the type number they were created with.
	return new CDataChunk(type);
}

} // namespace

CChunkTypes::tRegistry::tRegistry()
{
	m_rgDirect[CHUNK_DATA] = CreateDataChunk;
	m_rgDirect[CHUNK_IMAGEDATA] = CreateChunk<CImageDataChunk>;
	m_rgDirect[CHUNK_HISTORY] = CreateChunk<CHistoryChunk>;
	m_rgDirect[CHUNK_TEXTURE] = CreateTextureChunk;
	m_rgDirect[CHUNK_ELEMENT] = CreateChunk<CElementChunk>;
}

CChunkTypes::tRegistry& CChunkTypes::GetRegistry()
{
	// A function-local static, built on first use with thread-safe initialisation.
	static tRegistry registry;
	return registry;
}

void CChunkTypes::Register(uint32_t type, tFactory factory)
{
	tRegistry& registry = GetRegistry();
	// Small types use the direct array, where a null factory unregisters the type; other types use
	// the map, where null erases the entry.
	if (type < DIRECT_TYPES)
		registry.m_rgDirect[type] = factory;
	else if (factory)
		registry.m_Others[type] = factory;
	else
		registry.m_Others.erase(type);
}

bool CChunkTypes::IsRegistered(uint32_t type)
{
	tRegistry& registry = GetRegistry();
	if (type < DIRECT_TYPES)
		return registry.m_rgDirect[type] != nullptr;
	return registry.m_Others.count(type) != 0;
}

CChunk* CChunkTypes::Create(uint32_t type)
{
	tRegistry& registry = GetRegistry();
	tFactory factory = nullptr;
	if (type < DIRECT_TYPES)
	{
		factory = registry.m_rgDirect[type];
	}
	else
	{
		auto it = registry.m_Others.find(type);
		if (it != registry.m_Others.end())
			factory = it->second;
	}
	// A factory that returns null also falls back to a plain CChunk.
	CChunk* pChunk = factory ? factory(type) : nullptr;
	return pChunk ? pChunk : new CChunk(type);
}

// ---- Data and history chunks ----

bool CDataChunk::ReadData(Stream* pStream)
{
	// The remaining bytes of the payload window are the whole payload.
	uint64_t uSize = GetRemainingBytes(pStream);
	m_Data.resize(static_cast<size_t>(uSize));
	// An empty payload skips the read.
	return uSize == 0 || ReadExact(pStream, m_Data.data(), m_Data.size());
}

bool CDataChunk::WriteData(Stream* pStream) const
{
	return m_Data.empty() || pStream->Write(m_Data.data(), m_Data.size()) == m_Data.size();
}

bool CHistoryChunk::ReadData(Stream* pStream)
{
	uint64_t uSize = GetRemainingBytes(pStream);
	m_Text.resize(static_cast<size_t>(uSize));
	return uSize == 0 || ReadExact(pStream, m_Text.data(), m_Text.size());
}

bool CHistoryChunk::WriteData(Stream* pStream) const
{
	return m_Text.empty() || pStream->Write(m_Text.data(), m_Text.size()) == m_Text.size();
}

} // namespace Vantor3D
