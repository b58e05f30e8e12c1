/*
 * Parses the server's message bodies into the views declared with them. Each Parse function builds
 * its result in a local value, reads field by field through CPacketReader and assigns to out only
 * after the body was read to its very end, so a refusal leaves out as it was. Counted lists with a
 * u16 count go through ReadCountedList; bodies with an extra field before their entries or a u32
 * count are read by hand in the same way. ReadDataMap and the record readers are shared by the
 * parsers that embed machine records, data maps and resources.
 */
#include "ServerMessages.h"

#include "PacketReader.h"

using namespace Vantor3D;

namespace QuorrelClient
{

bool ReadDataMap(CPacketReader& reader, std::vector<tDataEntry>& out)
{
	uint16_t usCount;
	if (!reader.ReadUInt16(usCount))
		return false;
	// Clearing first means a failed read leaves out holding the entries read so far; the shown
	// callers read into a local record that is dropped on failure.
	out.clear();
	for (uint16_t i = 0; i < usCount; ++i)
	{
		tDataEntry entry;
		if (!reader.ReadString(entry.m_strKey) || !reader.ReadUInt8(entry.m_ucTag))
			return false;
		// The value is read by the tag just read; a null value means a short payload or a tag
		// without a wire form, and refuses the whole map.
		entry.m_pValue = reader.ReadValue(entry.m_ucTag);
		if (entry.m_pValue.IsNull())
			return false;
		out.push_back(std::move(entry));
	}
	return true;
}

namespace
{

bool ReadMachineRecord(CPacketReader& reader, tMachineRecord& out)
{
	// The slot is not part of this record: both callers read it first.
	return reader.ReadUInt8(out.m_ucFlags) && reader.ReadUInt8(out.m_ucGameId) && reader.ReadInt32(out.m_iPlayerId)
		&& reader.ReadString(out.m_strName) && ReadDataMap(reader, out.m_Data);
}

bool ReadResource(CPacketReader& reader, tResourceInfo& out)
{
	uint32_t uScripts;
	// The u32 counts have no cap of their own; a count larger than the data fails at the first
	// missing entry, since each read checks the bytes left.
	if (!reader.ReadString(out.m_strName) || !reader.ReadUInt32(uScripts))
		return false;
	for (uint32_t i = 0; i < uScripts; ++i)
	{
		tClientScript script;
		uint32_t uSize;
		// A script is its kind, its path, a u32 byte size and then exactly that many bytes of
		// content.
		if (!reader.ReadUInt8(script.m_ucKind) || !reader.ReadString(script.m_strPath) || !reader.ReadUInt32(uSize)
			|| !reader.ReadBytes(uSize, script.m_strContent))
			return false;
		out.m_Scripts.push_back(std::move(script));
	}
	uint32_t uFiles;
	if (!reader.ReadUInt32(uFiles))
		return false;
	for (uint32_t i = 0; i < uFiles; ++i)
	{
		tClientFile file;
		if (!reader.ReadString(file.m_strName) || !reader.ReadString(file.m_strHash) || !reader.ReadUInt32(file.m_uSize)
			|| !reader.ReadUInt32(file.m_uChecksum))
			return false;
		out.m_Files.push_back(std::move(file));
	}
	return true;
}

} // namespace

bool ParseAccept(std::span<const uint8_t> body, tAccept& out)
{
	CPacketReader reader(body);
	tAccept accept;
	// Every field is fixed-width except the URL, and the body must end right after the sync
	// method.
	if (!reader.ReadInt32(accept.m_iSlot) || !reader.ReadUInt16(accept.m_usHttpPort) || !reader.ReadString(accept.m_strHttpUrl)
		|| !reader.ReadUInt16(accept.m_usSyncInterval) || !reader.ReadUInt8(accept.m_ucReserved)
		|| !reader.ReadUInt8(accept.m_ucSyncMethod) || !reader.IsAtEnd())
		return false;
	out = std::move(accept);
	return true;
}

bool ParseText(std::span<const uint8_t> body, std::string& out)
{
	CPacketReader reader(body);
	std::string text;
	if (!reader.ReadString(text) || !reader.IsAtEnd())
		return false;
	out = std::move(text);
	return true;
}

bool ParseCVars(std::span<const uint8_t> body, tCVars& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, std::pair<std::string, std::string>& entry) {
		// Each entry is framed by its own length, which must match its two strings exactly.
		uint32_t uLength;
		// Example: an entry of "a" and "bc" must have length 5, one varint byte and one character,
		// then one varint byte and two characters; a length beyond the bytes left is refused
		// before any string is read.
		if (!reader.ReadVarInt(uLength) || uLength > reader.GetRemaining())
			return false;
		size_t uStart = reader.GetPosition();
		return reader.ReadString(entry.first) && reader.ReadString(entry.second) && reader.GetPosition() - uStart == uLength;
	});
}

bool ParseClientTable(std::span<const uint8_t> body, tClientTable& out)
{
	CPacketReader reader(body);
	uint16_t usCount;
	tClientTable table;
	// The player limit sits between the count and the entries, which is why this list is read by
	// hand rather than through ReadCountedList.
	if (!reader.ReadUInt16(usCount) || !reader.ReadUInt16(table.m_usPlayerLimit))
		return false;
	for (uint16_t i = 0; i < usCount; ++i)
	{
		tMachineRecord record;
		if (!reader.ReadInt32(record.m_iSlot) || !ReadMachineRecord(reader, record))
			return false;
		table.m_Machines.push_back(std::move(record));
	}
	if (!reader.IsAtEnd())
		return false;
	out = std::move(table);
	return true;
}

bool ParseClientJoined(std::span<const uint8_t> body, std::vector<tMachineRecord>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tMachineRecord& record) {
		return reader.ReadInt32(record.m_iSlot) && ReadMachineRecord(reader, record);
	});
}

bool ParseSlotList(std::span<const uint8_t> body, std::vector<int32_t>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, int32_t& slot) { return reader.ReadInt32(slot); });
}

bool ParseChat(std::span<const uint8_t> body, tChatLine& out)
{
	CPacketReader reader(body);
	uint32_t uLength;
	tChatLine line;
	// The text's length comes first, but the colour sits between it and the text.
	if (!reader.ReadUInt32(uLength) || !reader.ReadUInt32(line.m_uColour) || !reader.ReadBytes(uLength, line.m_strText)
		|| !reader.IsAtEnd())
		return false;
	out = std::move(line);
	return true;
}

bool ParseNetworkEvent(std::span<const uint8_t> body, tNetworkEvent& out)
{
	CPacketReader reader(body);
	tNetworkEvent event;
	uint8_t ucCount;
	// The argument count is one byte, so an event carries at most 255 arguments.
	if (!reader.ReadString(event.m_strName) || !reader.ReadUInt8(ucCount))
		return false;
	event.m_pArguments = Strong<CArgumentArray>::Adopt(new CArgumentArray(ucCount));
	for (size_t i = 0; i < ucCount; ++i)
	{
		uint8_t ucTag;
		if (!reader.ReadUInt8(ucTag))
			return false;
		Strong<CArgument> pValue = reader.ReadValue(ucTag);
		if (pValue.IsNull())
			return false;
		if (ucTag == ARGUMENT_NETOBJECT)
			event.m_ElementArguments.push_back(i);
		event.m_pArguments->Add(pValue);
	}
	if (!reader.IsAtEnd())
		return false;
	out = std::move(event);
	return true;
}

bool ParsePlayer(std::span<const uint8_t> body, int32_t& playerId)
{
	CPacketReader reader(body);
	int32_t iId;
	// A player body is exactly one int32 and nothing more.
	if (!reader.ReadInt32(iId) || !reader.IsAtEnd())
		return false;
	playerId = iId;
	return true;
}

bool ParseResources(std::span<const uint8_t> body, std::vector<tResourceInfo>& out)
{
	CPacketReader reader(body);
	uint32_t uCount;
	// A u32 count larger than the data fails at the first missing resource instead of being
	// trusted.
	if (!reader.ReadUInt32(uCount))
		return false;
	std::vector<tResourceInfo> resources;
	for (uint32_t i = 0; i < uCount; ++i)
	{
		tResourceInfo resource;
		if (!ReadResource(reader, resource))
			return false;
		resources.push_back(std::move(resource));
	}
	if (!reader.IsAtEnd())
		return false;
	out = std::move(resources);
	return true;
}

bool ParseClientData(std::span<const uint8_t> body, std::vector<tClientDataChange>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tClientDataChange& change) {
		// Each entry is a slot followed by a full data map, so entries have no fixed size.
		return reader.ReadInt32(change.m_iSlot) && ReadDataMap(reader, change.m_Entries);
	});
}

bool ParseClientPlayer(std::span<const uint8_t> body, std::vector<tClientPlayerChange>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tClientPlayerChange& change) {
		// Entries are 8 bytes each: a count of 2 needs a body of exactly 2 + 16 = 18 bytes.
		return reader.ReadInt32(change.m_iSlot) && reader.ReadInt32(change.m_iPlayerId);
	});
}

bool ParseClientFlags(std::span<const uint8_t> body, std::vector<tClientFlagsChange>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tClientFlagsChange& change) {
		// Entries are 5 bytes each, slot then flags: a count of 3 needs exactly 2 + 15 = 17 bytes.
		return reader.ReadInt32(change.m_iSlot) && reader.ReadUInt8(change.m_ucFlags);
	});
}

} // namespace QuorrelClient
