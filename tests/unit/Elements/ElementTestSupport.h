// A small game world for the element tests: the game's element manager over a transport
// that records every send, the console in slot 255 and game clients added on demand, plus
// helpers that write and read element bodies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TorvaneClient.h"
#include "TorvaneServerManager.h"
#include "Elements/ServerVehicle.h"
#include "Elements/ServerPlayer.h"
#include "Multiplayer/NetTestSupport.h"

namespace ElementTest
{

using namespace Vantor3D;
using NetTest::Bytes;
using NetTest::CExpected;

inline Bytes Concat(Bytes a, const Bytes& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Writes one body of an element into bytes.
inline Bytes WriteBody(CNetObject* pElement, bool create)
{
	Strong<CUnlimitedStream> pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	bool bWritten = create ? pElement->WriteCreatePacket(pStream) : pElement->WriteSyncPacket(pStream);
	EXPECT_TRUE(bWritten);
	return Bytes(pStream->GetData(), pStream->GetData() + pStream->GetLength());
}

// Reads one body from bytes; `consumed` tells how far the element read.
inline bool ReadBody(CNetObject* pElement, bool create, const Bytes& bytes, size_t* consumed = nullptr)
{
	Bytes copy = bytes;
	Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(copy.data(), copy.size(), CMemoryStream::MODE_READ));
	bool bRead = create ? pElement->ReadCreatePacket(pStream) : pElement->ReadSyncPacket(pStream);
	if (consumed)
		*consumed = static_cast<size_t>(pStream->Tell());
	return bRead;
}

// The motion block: twelve distinct floats starting at `first`.
inline Bytes MotionBlock(float first)
{
	CExpected block(0);
	for (int i = 0; i < 12; ++i)
		block.F32(first + static_cast<float>(i));
	return block.Body();
}

// A 44-byte human sync tail, field by field in wire order.
inline Bytes HumanSyncTail(int32_t vehicleId, int8_t seat, float health = 150.0f, uint32_t animation = 0x21)
{
	return CExpected(0)
		.F32(health)
		.I32(vehicleId)
		.U8(static_cast<uint8_t>(seat))
		.U16(0x1234)
		.U8(0x56)
		.I32(0x78)
		.U8(0x9A)
		.I32(static_cast<int32_t>(animation))
		.U8(0xBC)
		.F32(2.5f)
		.I32(0x0DEF0123)
		.U16(0x4567)
		.Raw({1, 2, 3, 4, 5, 6, 7, 8})
		.I32(0x76543210)
		.Body();
}

// A 125-byte vehicle sync tail with distinct values, field by field in wire order.
inline Bytes VehicleSyncTail()
{
	CExpected tail(0);
	for (int i = 0; i < 9; ++i)
		tail.F32(0.5f + static_cast<float>(i));
	for (uint8_t i = 0; i < 16; ++i)
		tail.U8(static_cast<uint8_t>(0x10 + i));
	tail.F32(640.0f).F32(480.0f).F32(33.0f);
	tail.U8(7).U8(1).U8(9).U8(1).U8(1);
	tail.I32(4).F32(2500.0f);
	for (uint8_t i = 0; i < 8; ++i)
		tail.U8(static_cast<uint8_t>(0x40 + i));
	tail.F32(1.25f).F32(80.0f).F32(0.75f).F32(-0.3f);
	for (uint8_t i = 0; i < 24; ++i)
		tail.U8(static_cast<uint8_t>(0x80 + i));
	return tail.Body();
}

class CElementWorld
{
public:
	CElementWorld() : m_Events(nullptr), m_Manager(&m_Server, &m_Events)
	{
		m_pConsole = Strong<CNetMachine>::Adopt(new CTorvaneClient(&m_Manager));
		m_pConsole->m_bConsole = true;
		m_pConsole->m_iIndex = CNetMachine::CONSOLE_INDEX;
		m_Manager.GetMachines().SetMachine(CNetMachine::CONSOLE_INDEX, m_pConsole);
		m_Manager.GetMachines().m_iOurMachine = CNetMachine::CONSOLE_INDEX;
	}
	~CElementWorld() { m_Manager.Shutdown(); }

	// A joined, ready game client without a player.
	CTorvaneClient* AddClient(int32_t index)
	{
		Strong<CTorvaneClient> pClient = Strong<CTorvaneClient>::Adopt(new CTorvaneClient(&m_Manager));
		pClient->m_iIndex = index;
		pClient->m_pPeer = NetTest::CNetWorld::PeerOf(index);
		pClient->m_bJoined = true;
		pClient->SetName(index == 0 ? "first" : "second");
		m_Manager.GetMachines().SetMachine(index, pClient);
		return pClient;
	}
	CTorvaneClient* Client(int32_t index)
	{
		return static_cast<CTorvaneClient*>(m_Manager.GetMachines().GetMachine(index));
	}

	// A new element of that type, held by the caller alone.
	template<class T>
	Strong<T> New(int32_t type)
	{
		CNetObject* pObject = m_Manager.Create(type);
		T* pElement = dynamic_cast<T*>(pObject);
		EXPECT_NE(pElement, nullptr) << "type " << type;
		return Strong<T>::Adopt(pElement);
	}
	// A registered element at `position`, held by the manager alone.
	template<class T>
	T* Spawn(int32_t type, const CVector3D& position = CVector3D())
	{
		Strong<T> pElement = New<T>(type);
		pElement->SetPosition(position);
		EXPECT_TRUE(m_Manager.RegisterNetObject(pElement));
		return pElement;
	}

	// Bodies of the packets with that id that went to one client.
	std::vector<Bytes> SentTo(uint32_t id, int32_t index) const
	{
		std::vector<Bytes> bodies;
		for (const auto& send : m_Server.Find(id, NetTest::CNetWorld::PeerOf(index)))
			bodies.emplace_back(send.m_Data.begin() + PACKET_HEADER_SIZE, send.m_Data.end());
		return bodies;
	}

	void AddHandler(const char* event, NetTest::CNativeHandler::tAction action)
	{
		m_Events.GetEventType(event)->AddHandler(new NetTest::CNativeHandler(&m_Events, std::move(action)));
	}

	NetTest::CRecordingNetServer m_Server;
	EventHandlers::CEventHandlers m_Events;
	CTorvaneServerManager m_Manager;
	Strong<CNetMachine> m_pConsole;
};

} // namespace ElementTest
