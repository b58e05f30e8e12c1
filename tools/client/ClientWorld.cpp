/*
 * Keeps the client's picture of the server's elements, keyed by id in a std::map. Apply first
 * decodes a world packet into local vectors with the ElementMessages parsers, and only then
 * changes m_Elements through Create, Sync, erase or ApplyChanges. So a body that fails to parse
 * leaves the world as it was. Entries naming an id not in the map are skipped one by one. The
 * create and delete counters only grow until Clear resets them.
 */
#include "ClientWorld.h"

#include <algorithm>

#include "ClientProtocol.h"

using namespace Vantor3D;

namespace QuorrelClient
{

const tDataEntry* tWorldElement::FindData(std::string_view key) const
{
	// Linear search over the element's entries, returning the first one with the key.
	for (const tDataEntry& entry : m_Data)
	{
		if (entry.m_strKey == key)
			return &entry;
	}
	return nullptr;
}

bool CClientWorld::IsWorldPacket(uint32_t id)
{
	switch (id)
	{
	case PACKET_SYNC:
	case PACKET_CREATE_LIST:
	case PACKET_DELETE_LIST:
	case PACKET_OBJECT_SYNCER:
	case PACKET_OBJECT_PARENT:
	case PACKET_OBJECT_NAME:
	case PACKET_OBJECT_DATA:
	case PACKET_OBJECT_CLEAR_DATA:
	case PACKET_OBJECT_DIMENSION:
		return true;
	default:
		return false;
	}
}

bool CClientWorld::Apply(uint32_t id, std::span<const uint8_t> body)
{
	// Parsing fills these locals first, so a failure returns before the world is touched.
	std::vector<tElementRecord> records;
	std::vector<int32_t> ids;
	std::vector<tElementChange> changes;
	switch (id)
	{
	case PACKET_CREATE_LIST:
		if (!ParseCreateList(body, records))
			return false;
		for (const tElementRecord& record : records)
			Create(record);
		return true;
	case PACKET_SYNC:
		if (!ParseSyncList(body, records))
			return false;
		for (const tElementRecord& record : records)
			Sync(record);
		return true;
	case PACKET_DELETE_LIST:
		if (!ParseIdList(body, ids))
			return false;
		for (int32_t iId : ids)
			m_uDeleted += m_Elements.erase(iId);
		return true;
	case PACKET_OBJECT_CLEAR_DATA:
		if (!ParseIdList(body, ids))
			return false;
		for (int32_t iId : ids)
		{
			if (tWorldElement* pElement = Find(iId))
				pElement->m_Data.clear();
		}
		return true;
	case PACKET_OBJECT_SYNCER:
	case PACKET_OBJECT_PARENT:
	case PACKET_OBJECT_DIMENSION:
		if (!ParseElementValues(body, changes))
			return false;
		// These cases leave the switch to share ApplyChanges, which picks the field to set by id.
		break;
	case PACKET_OBJECT_NAME:
		if (!ParseElementNames(body, changes))
			return false;
		break;
	case PACKET_OBJECT_DATA:
		if (!ParseElementData(body, changes))
			return false;
		break;
	default:
		// Ids the world does not follow are accepted and change nothing.
		return true;
	}
	ApplyChanges(id, changes);
	return true;
}

void CClientWorld::Create(const tElementRecord& record)
{
	tWorldElement element;
	element.m_iType = record.m_iType;
	element.m_iId = record.m_iId;
	element.m_iSyncer = record.m_iSyncer;
	element.m_iParentId = record.m_iParentId;
	element.m_iDimension = record.m_iDimension;
	element.m_strName = record.m_strName;
	element.m_Data = record.m_Data;
	element.m_strModel = record.m_strModel;
	element.m_bEntity = record.m_bEntity;
	element.m_Motion = record.m_Sync.m_Motion;
	element.m_Tail = record.m_Sync.m_Tail;
	element.m_CreateRecord = record.m_Raw;
	// Assignment replaces any element with the same id wholesale, resetting its sync count to
	// zero, and still counts as a new creation.
	m_Elements[record.m_iId] = std::move(element);
	++m_uCreated;
}

void CClientWorld::Sync(const tElementRecord& record)
{
	tWorldElement* pElement = Find(record.m_iId);
	// A sync for an unknown id is dropped; it does not create the element.
	if (!pElement)
		return;
	// Non-entity records carry no motion, so for them only the sync count moves.
	if (record.m_bEntity)
	{
		pElement->m_Motion = record.m_Sync.m_Motion;
		pElement->m_Tail = record.m_Sync.m_Tail;
	}
	++pElement->m_uSyncCount;
}

void CClientWorld::ApplyChanges(uint32_t id, const std::vector<tElementChange>& changes)
{
	for (const tElementChange& change : changes)
	{
		tWorldElement* pElement = Find(change.m_iId);
		if (!pElement)
			continue;
		switch (id)
		{
		case PACKET_OBJECT_SYNCER:
			pElement->m_iSyncer = change.m_iValue;
			break;
		case PACKET_OBJECT_PARENT:
			pElement->m_iParentId = change.m_iValue;
			break;
		case PACKET_OBJECT_DIMENSION:
			pElement->m_iDimension = change.m_iValue;
			break;
		case PACKET_OBJECT_NAME:
			pElement->m_strName = change.m_strText;
			break;
		case PACKET_OBJECT_DATA:
			for (const tDataEntry& entry : change.m_Data)
			{
				std::vector<tDataEntry>& data = pElement->m_Data;
				// Each incoming entry first removes every entry with its key. An updated key
				// therefore moves to the end of the list, and earlier duplicates collapse into
				// one.
				data.erase(std::remove_if(data.begin(), data.end(), [&](const tDataEntry& e) { return e.m_strKey == entry.m_strKey; }),
					data.end());
				// A nil value is a removal.
				if (entry.m_ucTag != ARGUMENT_NIL)
					data.push_back(entry);
			}
			break;
		default:
			break;
		}
	}
}

void CClientWorld::Clear()
{
	// Sync counts live inside the elements and are discarded with them.
	m_Elements.clear();
	m_uCreated = 0;
	m_uDeleted = 0;
}

const tWorldElement* CClientWorld::Find(int32_t id) const
{
	auto it = m_Elements.find(id);
	return it != m_Elements.end() ? &it->second : nullptr;
}

tWorldElement* CClientWorld::Find(int32_t id)
{
	auto it = m_Elements.find(id);
	return it != m_Elements.end() ? &it->second : nullptr;
}

} // namespace QuorrelClient
