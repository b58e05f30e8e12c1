// A small networked world for the machine, object and manager tests: a transport that
// records every send, a positioned test element whose sync body is its position, a
// builder for expected packet bytes and a decoder for the object lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObject.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Scripting/EventHandlers.h"

namespace NetTest
{

using namespace Vantor3D;
using Bytes = std::vector<uint8_t>;

class CRecordingNetServer : public CNetServer
{
public:
	struct tSend
	{
		NetPeer m_pPeer;
		bool m_bEveryone;
		Bytes m_Data;
		ePacketPriority m_Priority;
		ePacketFlags m_Flags;
		uint8_t m_ucChannel;

		uint32_t GetId() const
		{
			uint32_t uId = 0;
			if (m_Data.size() >= PACKET_HEADER_SIZE)
				memcpy(&uId, m_Data.data() + 4, sizeof(uId));
			return uId;
		}
	};

	bool Initialise(uint16_t, const char*, bool) override { return true; }
	void Disconnect(NetPeer, uint32_t) override {}
	void Update() override {}
	bool SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel) override
	{
		m_Sends.push_back({peer, false, Bytes(pPacket->GetData(), pPacket->GetData() + pPacket->GetLength()), priority,
			flags, channel});
		return true;
	}
	bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel) override
	{
		m_Sends.push_back({nullptr, true, Bytes(pPacket->GetData(), pPacket->GetData() + pPacket->GetLength()),
			priority, flags, channel});
		return true;
	}
	bool GetIPAddress(NetPeer, CIPAddress&) override { return true; }
	uint32_t GetLastPing(NetPeer) override { return 0; }
	size_t GetConnectedPeerCount() const override { return 0; }
	void SetEventReceiver(INetServerEvents*) override {}

	// The sends of one packet id, to one peer (null: broadcasts) or to anyone.
	std::vector<tSend> Find(uint32_t id) const
	{
		std::vector<tSend> found;
		for (const tSend& send : m_Sends)
		{
			if (send.GetId() == id)
				found.push_back(send);
		}
		return found;
	}
	std::vector<tSend> Find(uint32_t id, NetPeer peer) const
	{
		std::vector<tSend> found;
		for (const tSend& send : Find(id))
		{
			if (!send.m_bEveryone && send.m_pPeer == peer)
				found.push_back(send);
		}
		return found;
	}

	std::vector<tSend> m_Sends;
};

// Builds the expected bytes of a packet with the same writer the code under test uses.
class CExpected
{
public:
	explicit CExpected(uint32_t id) : m_Packet(id) {}
	CExpected& U8(uint8_t v) { CBinaryWriter(&m_Packet).WriteUInt8(v); return *this; }
	CExpected& U16(uint16_t v) { CBinaryWriter(&m_Packet).WriteUInt16(v); return *this; }
	CExpected& I32(int32_t v) { CBinaryWriter(&m_Packet).WriteInt32(v); return *this; }
	CExpected& F32(float v) { CBinaryWriter(&m_Packet).WriteSingle(v); return *this; }
	CExpected& Str(const char* s) { CBinaryWriter(&m_Packet).WriteString(s); return *this; }
	CExpected& Raw(const Bytes& b) { if (!b.empty()) m_Packet.Write(b.data(), b.size()); return *this; }
	Bytes Get() { return Bytes(m_Packet.GetData(), m_Packet.GetData() + m_Packet.GetLength()); }
	// The body alone, without the 8-byte header.
	Bytes Body() { Bytes all = Get(); return Bytes(all.begin() + PACKET_HEADER_SIZE, all.end()); }

private:
	Packet m_Packet;
};

// The ids listed in a create (11), delete (12) or sync (4) list.
inline std::vector<int32_t> ListedIds(const Bytes& data)
{
	std::vector<int32_t> ids;
	Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(data.data()), data.size(), CMemoryStream::MODE_READ));
	uint32_t uMagic = 0;
	uint32_t uId = 0;
	uint16_t usCount = 0;
	pStream->Read(&uMagic, 4);
	pStream->Read(&uId, 4);
	pStream->Read(&usCount, 2);
	for (uint16_t i = 0; i < usCount; ++i)
	{
		int32_t iId = -1;
		if (uId == 12)
		{
			pStream->Read(&iId, 4);
			ids.push_back(iId);
			continue;
		}
		uint16_t usLength = 0;
		int32_t iType = 0;
		pStream->Read(&usLength, 2);
		int64_t iStart = pStream->Tell();
		pStream->Read(&iType, 4);
		pStream->Read(&iId, 4);
		ids.push_back(iId);
		pStream->Seek(static_cast<long>(iStart + usLength), SEEK_SET);
	}
	EXPECT_EQ(pStream->Tell(), static_cast<int64_t>(data.size())) << "the list has trailing or missing bytes";
	return ids;
}

// An element with a position; its sync body is the position (three floats).
class CTestElement : public CNetObject
{
public:
	using CNetObject::CNetObject;

	void SetPosition(const CVector3D& position) override { m_vecPosition = position; }
	bool GetPosition(CVector3D& out) override { out = m_vecPosition; return true; }
	bool WriteSyncPacket(Stream* pStream) override
	{
		CNetObject::WriteSyncPacket(pStream);
		return CBinaryWriter(pStream).Write(&m_vecPosition, sizeof(float) * 3);
	}
	bool ReadSyncPacket(Stream* pStream) override
	{
		CNetObject::ReadSyncPacket(pStream);
		float xyz[3];
		if (pStream->Read(xyz, sizeof(xyz)) != sizeof(xyz))
			return false;
		m_vecPosition = CVector3D(xyz[0], xyz[1], xyz[2]);
		return true;
	}
	bool CanBeDeleted() override { return m_bCanBeDeleted; }

	CVector3D m_vecPosition;
	bool m_bCanBeDeleted = true;
};

// A native handler that runs an action with the cancellable event.
class CNativeHandler : public EventHandlers::CEventHandler
{
public:
	using tAction = std::function<void(EventHandlers::CEvent*, const CArgumentArray&)>;
	CNativeHandler(EventHandlers::CEventHandlers* pEvents, tAction action, CBaseObject* pSource = nullptr)
		: CEventHandler(pEvents, nullptr, pSource), m_Action(std::move(action))
	{
	}
	void Execute(EventHandlers::CEvent* pEvent, const char*, const CArgumentArray& arguments) override
	{
		m_Action(pEvent, arguments);
	}

private:
	tAction m_Action;
};

inline void Cancel(EventHandlers::CEvent* pEvent)
{
	static_cast<EventHandlers::CCancellableEvent*>(pEvent)->PreventDefault();
}

// A manager with its events, the console in slot 255 and clients added on demand. Each
// client's player is a registered element that is not networked, so that it only
// gives the client a position and a dimension.
class CNetWorld
{
public:
	CNetWorld() : m_Events(nullptr), m_Manager(&m_Server, true)
	{
		m_Manager.CreateEvents(&m_Events);
		m_pConsole = Strong<CNetMachine>::Adopt(new CNetMachine(&m_Manager));
		m_pConsole->m_bConsole = true;
		m_pConsole->m_iIndex = CNetMachine::CONSOLE_INDEX;
		m_Manager.GetMachines().SetMachine(CNetMachine::CONSOLE_INDEX, m_pConsole);
		m_Manager.GetMachines().m_iOurMachine = CNetMachine::CONSOLE_INDEX;
	}
	~CNetWorld() { m_Manager.Shutdown(); }

	static NetPeer PeerOf(int32_t index) { return reinterpret_cast<NetPeer>(static_cast<uintptr_t>(0x100 + index)); }

	// A joined, ready client whose player stands at `position`.
	CNetMachine* AddClient(int32_t index, const CVector3D& position, int32_t dimension = 0)
	{
		CNetMachine* pMachine = AddMachine(index);
		Strong<CTestElement> pPlayer = NewElement(position, dimension);
		pPlayer->SetFlag(NETOBJECTFLAG_NETWORKED, false);
		EXPECT_TRUE(m_Manager.RegisterNetObject(pPlayer));
		pMachine->SetPlayer(pPlayer);
		return pMachine;
	}
	// A joined, ready client without a player.
	CNetMachine* AddMachine(int32_t index)
	{
		Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(new CNetMachine(&m_Manager));
		pMachine->m_iIndex = index;
		pMachine->m_pPeer = PeerOf(index);
		pMachine->m_bJoined = true;
		pMachine->m_bReady = true;
		m_Manager.GetMachines().SetMachine(index, pMachine);
		return pMachine;
	}
	CNetMachine* Client(int32_t index) { return m_Manager.GetMachines().GetMachine(index); }
	CTestElement* PlayerOf(int32_t index) { return static_cast<CTestElement*>(Client(index)->GetPlayer()); }

	Strong<CTestElement> NewElement(const CVector3D& position = CVector3D(), int32_t dimension = 0)
	{
		Strong<CTestElement> pElement = Strong<CTestElement>::Adopt(new CTestElement(&m_Manager));
		pElement->SetType(6);
		pElement->SetFlag(NETOBJECTFLAG_DISTANCESTREAMING, true);
		pElement->SetStreamInDistance(100.0f);
		pElement->SetStreamOutDistance(200.0f);
		pElement->SetPosition(position);
		pElement->SetDimension(dimension);
		return pElement;
	}
	// A registered element, held by the manager alone.
	CTestElement* Spawn(const CVector3D& position = CVector3D(), int32_t dimension = 0)
	{
		Strong<CTestElement> pElement = NewElement(position, dimension);
		EXPECT_TRUE(m_Manager.RegisterNetObject(pElement));
		return pElement;
	}

	void Stream()
	{
		m_Manager.StreamAll();
	}

	// Ids of the create (11) or delete (12) lists that went to a client.
	std::vector<int32_t> Listed(uint32_t packetId, int32_t index) const
	{
		std::vector<int32_t> ids;
		for (const auto& send : m_Server.Find(packetId, PeerOf(index)))
		{
			std::vector<int32_t> listed = ListedIds(send.m_Data);
			ids.insert(ids.end(), listed.begin(), listed.end());
		}
		return ids;
	}

	void AddHandler(const char* event, CNativeHandler::tAction action, CBaseObject* pSource = nullptr)
	{
		m_Events.GetEventType(event)->AddHandler(new CNativeHandler(&m_Events, std::move(action), pSource));
	}

	CRecordingNetServer m_Server;
	EventHandlers::CEventHandlers m_Events;
	CNetObjectMgr m_Manager;
	Strong<CNetMachine> m_pConsole;
};

} // namespace NetTest
