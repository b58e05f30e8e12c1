// The elements a client has, as the server told it: created by create lists (11),
// removed by delete lists (12), moved by sync lists (4) and changed by the syncer,
// parent, name, data and dimension packets (13, 15, 18, 22, 23, 28). Packets about an
// element the client does not have change nothing, as in the game's client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ElementMessages.h"

namespace QuorrelClient
{

struct tWorldElement
{
	int32_t m_iType = 0;
	int32_t m_iId = -1;
	// The syncing client's slot, or -1.
	int32_t m_iSyncer = -1;
	int32_t m_iParentId = -1;
	int32_t m_iDimension = 0;
	std::string m_strName;
	std::vector<tDataEntry> m_Data;
	std::string m_strModel;
	bool m_bEntity = false;
	tMotion m_Motion;
	// The type's sync tail (ped 44 bytes, vehicle 125), as last received.
	Bytes m_Tail;
	// The create record as it came (identifier and bodies).
	Bytes m_CreateRecord;
	// Sync records received since the element was created.
	size_t m_uSyncCount = 0;

	bool IsType(int32_t base) const { return IsElementType(m_iType, base); }
	// Null when the element has no such key.
	const tDataEntry* FindData(std::string_view key) const;
};

class CClientWorld
{
public:
	// The ids this world follows.
	static bool IsWorldPacket(uint32_t id);

	// Applies one packet; false when its body did not parse, and then nothing changed.
	// Ids the world does not follow change nothing.
	bool Apply(uint32_t id, std::span<const uint8_t> body);
	void Clear();

	const std::map<int32_t, tWorldElement>& GetElements() const { return m_Elements; }
	const tWorldElement* Find(int32_t id) const;
	tWorldElement* Find(int32_t id);
	bool Has(int32_t id) const { return Find(id) != nullptr; }
	// Elements created and deleted so far (a re-created element counts again).
	size_t GetCreateCount() const { return m_uCreated; }
	size_t GetDeleteCount() const { return m_uDeleted; }

private:
	void Create(const tElementRecord& record);
	void Sync(const tElementRecord& record);
	void ApplyChanges(uint32_t id, const std::vector<tElementChange>& changes);

	std::map<int32_t, tWorldElement> m_Elements;
	size_t m_uCreated = 0;
	size_t m_uDeleted = 0;
};

} // namespace QuorrelClient
