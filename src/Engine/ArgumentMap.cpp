// Argument maps: string-keyed owned values and their wire form.
#include "Engine/VantorArguments.h"

#include <algorithm>

#include "ArgumentNesting.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "StreamBounds.h"

namespace Vantor3D
{

namespace
{

// Buckets reserved up front for an announced count; a larger map grows as it is filled.
constexpr size_t MAX_ANNOUNCED_RESERVE = 256;

} // namespace

CArgumentMap::CArgumentMap(size_t reserve) : CArgument(ARGUMENT_MAP)
{
	// With a load factor of 1, reserve(n) makes room for n entries without rehashing as they are
	// inserted.
	m_Map.max_load_factor(1.0f);
	if (reserve)
		m_Map.reserve(reserve);
}

CArgumentMap::~CArgumentMap() = default;

// ---- Entries ----

CArgument* CArgumentMap::Get(std::string_view key) const
{
	auto it = m_Map.find(key);
	return it != m_Map.end() ? it->second.GetPointer() : nullptr;
}

void CArgumentMap::Set(std::string_view key, CArgument* pValue)
{
	VASSERT(pValue);
	if (!pValue)
		return;
	auto it = m_Map.find(key);
	if (it == m_Map.end())
	{
		m_Map.emplace(std::string(key), Strong<CArgument>::Adopt(pValue));
		return;
	}
	// The same pointer is already owned by the entry; adopting it a second time would double-own
	// it, so nothing is done.
	if (it->second.GetPointer() == pValue)
		return;
	// Swap first: releasing the old value may run code that looks at this map.
	Strong<CArgument> pOld = Strong<CArgument>::Adopt(pValue);
	std::swap(pOld, it->second);
}

bool CArgumentMap::Remove(std::string_view key)
{
	auto it = m_Map.find(key);
	if (it == m_Map.end())
		return false;
	// The value is moved out before erase, so it is released only after the entry is gone from the
	// map.
	Strong<CArgument> pOld = std::move(it->second);
	m_Map.erase(it);
	return true;
}

void CArgumentMap::Clear()
{
	tMap released;
	released.swap(m_Map);
	// The freshly swapped-in empty table gets the same load factor the constructor sets.
	m_Map.max_load_factor(1.0f);
}

void CArgumentMap::Resize(size_t count)
{
	// Only buckets are reserved; unlike the array's Resize, no entries are added.
	m_Map.reserve(count);
}

// ---- Wire form ----

bool CArgumentMap::Read(Stream* pStream)
{
	CArgumentReadDepth depth;
	if (!depth.Entered())
		return false;

	int iCount = 0;
	if (!CBinaryReader(pStream).Read7BitEncodedInt(&iCount))
		iCount = 0;
	Clear();
	// A zero, negative or unreadable count yields an empty map and counts as success.
	if (iCount <= 0)
		return true;
	// The count is the peer's claim; the buckets follow the entries actually read.
	m_Map.reserve(std::min<size_t>(static_cast<size_t>(iCount), MAX_ANNOUNCED_RESERVE));

	for (int i = 0; i < iCount; ++i)
	{
		// Each entry arrives as tag byte, length-prefixed key, then payload, the order Write
		// emits.
		uint8_t ucTag = 0;
		if (pStream->Read(&ucTag, 1) != 1)
			return false;
		std::string key;
		if (!ReadLengthPrefixed(pStream, key))
			return false;
		Strong<CArgument> pValue = Strong<CArgument>::Adopt(Create(ucTag));
		if (pValue.IsNull())
		{
			if (const char* szName = GetTagName(ucTag))
				Context::LogWarn("CArgument::Create(%s) - Failed", szName);
			else
				Context::LogWarn("CArgument::Create(%u) - Failed", ucTag);
			return false;
		}
		pValue->SetResolvingManager(m_pResolvingManager);
		if (!pValue->Read(pStream))
			return false;
		// Ownership moves to Set. A repeated key replaces the earlier value, so the map can end
		// with fewer entries than announced.
		Set(key, pValue.Detach());
	}
	return true;
}

bool CArgumentMap::GetSize(size_t& out) const
{
	// The entry count is written as a 7-bit encoded int, one byte for fewer than 128 entries.
	size_t uTotal = CBinaryWriter::Get7BitEncodedIntSize(static_cast<int>(m_Map.size()));
	for (const auto& [key, pValue] : m_Map)
	{
		size_t uSize;
		if (!pValue->GetSize(uSize))
			return false;
		// Each entry adds one tag byte, the framed key and its payload size.
		uTotal += 1 + CBinaryWriter::GetStringSize(key.size()) + uSize;
	}
	out = uTotal;
	return true;
}

bool CArgumentMap::Write(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	if (!writer.Write7BitEncodedInt(static_cast<int>(m_Map.size())))
		return false;
	for (const auto& [key, pValue] : m_Map)
	{
		if (!writer.WriteUInt8(pValue->GetType()) || !writer.WriteString(key.data(), key.size())
			|| !pValue->Write(pStream))
			return false;
	}
	return true;
}

CArgument* CArgumentMap::Clone() const
{
	CArgumentMap* pClone = new CArgumentMap(m_Map.size());
	pClone->SetResolvingManager(m_pResolvingManager);
	for (const auto& [key, pValue] : m_Map)
	{
		// An entry that cannot be cloned is kept as undefined, so the copy has the same keys.
		CArgument* pCopy = pValue->Clone();
		if (!pCopy)
			pCopy = Create(ARGUMENT_UNDEFINED);
		pCopy->SetResolvingManager(m_pResolvingManager);
		pClone->Set(key, pCopy);
	}
	return pClone;
}

} // namespace Vantor3D
