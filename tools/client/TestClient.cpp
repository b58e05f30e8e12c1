/*
 * Implements CTestClient, where each client owns one ENet host and one peer and registers itself
 * in a per-thread list. Every wait goes through WaitUntil into PumpAll, which polls the sockets of
 * all of the thread's clients, pumps each one and then advances their walks. Incoming datagrams
 * run HandleEvent, then OnPayload, which logs them in m_Packets, then Apply, which updates the
 * parsed views. BeginConnect drops the old host and resets the session before opening a new one,
 * so the views describe one connection only. The send helpers encode a body and go through
 * SendPacket to SendRaw, which flushes at once.
 */
#include "TestClient.h"

#include <enet/enet.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Vantor3D;

namespace QuorrelClient
{

namespace
{

// The clients of this thread, serviced together while any one of them waits.
thread_local std::vector<CTestClient*> t_Clients;

// The longest wait between two services of every client: ENet's retransmissions
// and pings run only when the host is serviced.
constexpr uint32_t SERVICE_SLICE_MS = 10;

// ENet's global set-up runs once per process even when clients are created on several threads; the
// matching tear-down is registered only when set-up succeeded.
void InitialiseENetOnce()
{
	static std::once_flag s_Once;
	std::call_once(s_Once, [] {
		if (enet_initialize() == 0)
			atexit(enet_deinitialize);
	});
}

// Only the reliable and unsequenced bits are carried over; with neither set the result is 0, which
// ENet sends unreliable and sequenced.
uint32_t ToENetFlags(ePacketFlags flags)
{
	uint32_t uFlags = 0;
	if (flags & PACKETFLAGS_RELIABLE)
		uFlags |= ENET_PACKET_FLAG_RELIABLE;
	if (flags & PACKETFLAGS_UNSEQUENCED)
		uFlags |= ENET_PACKET_FLAG_UNSEQUENCED;
	return uFlags;
}

// A passed deadline gives 0, which callers read as time being up. The cast truncates, so 9.7 ms
// left gives 9.
uint32_t RemainingMs(std::chrono::steady_clock::time_point deadline)
{
	auto remaining = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
	return remaining.count() > 0 ? static_cast<uint32_t>(remaining.count()) : 0;
}

} // namespace

CTestClient::CTestClient()
{
	InitialiseENetOnce();
	// Registration order is the order in which PumpAll pumps and walks the clients.
	t_Clients.push_back(this);
}

CTestClient::~CTestClient()
{
	DropHost();
	// Removing the pointer keeps later PumpAll calls on this thread from reaching a destroyed
	// client.
	t_Clients.erase(std::remove(t_Clients.begin(), t_Clients.end(), this), t_Clients.end());
}

// A connected peer is dropped with a disconnect notice to the server, while a pending one is only
// reset. The pointers are cleared afterwards, so a second call does nothing.
void CTestClient::DropHost()
{
	if (m_pPeer)
	{
		if (m_bConnected)
			enet_peer_disconnect_now(m_pPeer, 0);
		else
			enet_peer_reset(m_pPeer);
	}
	m_pPeer = nullptr;
	m_bConnected = false;
	if (m_pHost)
		enet_host_destroy(m_pHost);
	m_pHost = nullptr;
}

// ---- Connection ----

bool CTestClient::ConnectTransport(const std::string& host, uint16_t port, Milliseconds timeout)
{
	if (!BeginConnect(host, port))
		return false;
	// The condition also ends when a disconnect event clears m_pPeer, so a refused handshake
	// returns at once instead of running out the timeout.
	WaitUntil([this] { return m_bConnected || !m_pPeer; }, timeout);
	if (!m_bConnected)
	{
		DropHost();
		return false;
	}
	return true;
}

bool CTestClient::BeginConnect(const std::string& host, uint16_t port)
{
	// The old host goes first, then the session state, so nothing received on an earlier
	// connection survives into the new one.
	DropHost();
	ResetSession();
	ENetAddress address{};
	if (enet_address_set_host(&address, host.c_str()) != 0)
		return false;
	address.port = port;
	ENetAddress source{};
	// A source address must be a numeric IPv4 address; its port stays 0, so the system picks one.
	if (!m_strSourceAddress.empty() && enet_address_set_host_ip(&source, m_strSourceAddress.c_str()) != 0)
		return false;
	// Room for exactly one peer; the bandwidth limits of 0 mean unlimited.
	m_pHost = enet_host_create(m_strSourceAddress.empty() ? nullptr : &source, 1, CHANNEL_COUNT, 0, 0);
	if (!m_pHost)
		return false;
	// The server range-codes every datagram and expects the same from its clients.
	if (enet_host_compress_with_range_coder(m_pHost) != 0)
	{
		DropHost();
		return false;
	}
	m_pPeer = enet_host_connect(m_pHost, &address, CHANNEL_COUNT, 0);
	if (!m_pPeer)
	{
		DropHost();
		return false;
	}
	return true;
}

bool CTestClient::SendConnectRequest(const tConnectRequest& request)
{
	// The name is kept even when the send fails.
	m_strName = request.m_strName;
	return SendPacket(PACKET_CONNECT, EncodeConnectRequest(request));
}

tAdmission CTestClient::Connect(const std::string& host, uint16_t port, const tConnectRequest& request, Milliseconds timeout)
{
	tAdmission admission;
	// Both waits share one deadline, so the total stays within `timeout`: with 15000 ms and a
	// transport that took 400, the accept wait gets about 14600.
	auto deadline = std::chrono::steady_clock::now() + timeout;
	if (!ConnectTransport(host, port, timeout) || !SendConnectRequest(request))
		return admission;
	// An accept counts even if a disconnect followed it in the same pump; a refusal without a
	// reported reason gives 0.
	WaitUntil([this] { return m_Accept.has_value() || !m_bConnected; }, Milliseconds(RemainingMs(deadline)));
	if (m_Accept)
		admission.m_eResult = ADMISSION_ACCEPTED;
	else if (!m_bConnected)
	{
		admission.m_eResult = ADMISSION_REFUSED;
		admission.m_uReason = m_DisconnectReason.value_or(0);
	}
	else
		admission.m_eResult = ADMISSION_NO_ANSWER;
	return admission;
}

bool CTestClient::Join(Milliseconds timeout)
{
	if (!Joined())
		return false;
	// WaitUntil also returns true on a disconnect, so the flag is checked again.
	return WaitUntil([this] { return m_bJoinComplete || !m_bConnected; }, timeout) && m_bJoinComplete;
}

void CTestClient::AbandonConnect()
{
	if (IsConnecting())
		DropHost();
}

void CTestClient::Disconnect(uint32_t data, Milliseconds timeout)
{
	if (m_pPeer && m_bConnected)
	{
		enet_peer_disconnect(m_pPeer, data);
		// The server's acknowledgement arrives as a disconnect event that clears m_bConnected; if
		// it does not come in time, DropHost drops the peer at once.
		WaitUntil([this] { return !m_bConnected; }, timeout);
	}
	DropHost();
}

// ---- Sending ----

bool CTestClient::SendRaw(std::span<const uint8_t> payload, ePacketFlags flags, uint8_t channel)
{
	// An empty ENet packet has no data buffer, and the range coder reads it anyway.
	if (!m_pPeer || !m_bConnected || payload.empty())
		return false;
	ENetPacket* pPacket = enet_packet_create(payload.data(), payload.size(), ToENetFlags(flags));
	if (!pPacket)
		return false;
	// A packet that was not queued is still ours to destroy; once queued, ENet owns it.
	if (enet_peer_send(m_pPeer, channel, pPacket) != 0)
	{
		enet_packet_destroy(pPacket);
		return false;
	}
	// Flushing sends the packet now rather than at the next service.
	enet_host_flush(m_pHost);
	return true;
}

bool CTestClient::SendPacket(uint32_t id, std::span<const uint8_t> body, ePacketFlags flags, uint8_t channel)
{
	return SendRaw(EncodePacket(id, body), flags, channel);
}

bool CTestClient::RequestMapName()
{
	return SendPacket(PACKET_REQUEST_MAP_NAME, {});
}

bool CTestClient::Joined()
{
	return SendPacket(PACKET_JOINED, {});
}

bool CTestClient::Chat(std::string_view text)
{
	return SendPacket(PACKET_CHAT, EncodeChat(text));
}

bool CTestClient::Command(std::string_view command, std::string_view parameters)
{
	return SendPacket(PACKET_COMMAND, EncodeCommand(command, parameters));
}

bool CTestClient::NetworkEvent(std::string_view name, const CArgumentArray& arguments)
{
	Bytes body;
	// The body is filled only when the arguments encode; otherwise nothing is sent.
	return EncodeNetworkEvent(name, arguments, body) && SendPacket(PACKET_NETWORK_EVENT, body);
}

bool CTestClient::Quit(uint32_t reason)
{
	return SendPacket(PACKET_QUIT, EncodeQuit(reason));
}

bool CTestClient::Ready(bool ready)
{
	return SendPacket(PACKET_READY, EncodeReady(ready));
}

bool CTestClient::KeyEvent(const tKeyEvent& event)
{
	return SendPacket(PACKET_KEY_EVENT, EncodeKeyEvent(event));
}

bool CTestClient::SyncerRequest(int32_t elementId)
{
	return SendPacket(PACKET_SYNCER_REQUEST, EncodeSyncerRequest(elementId));
}

bool CTestClient::ElementHandBack(std::span<const int32_t> elementIds)
{
	return SendPacket(PACKET_HAND_BACK, EncodeElementHandBack(elementIds));
}

// ---- The own player ----

tWorldElement* CTestClient::FindPlayer()
{
	return m_PlayerId ? m_World.Find(*m_PlayerId) : nullptr;
}

const tWorldElement* CTestClient::GetPlayer() const
{
	return m_PlayerId ? m_World.Find(*m_PlayerId) : nullptr;
}

bool CTestClient::IsSyncerOf(int32_t elementId) const
{
	const tWorldElement* pElement = m_World.Find(elementId);
	// Before an accept the slot is -1, and this guard keeps it from matching an element whose
	// syncer is also -1.
	return pElement && GetSlot() >= 0 && pElement->m_iSyncer == GetSlot();
}

bool CTestClient::SendPlayerSync(ePacketFlags flags, uint8_t channel)
{
	const tWorldElement* pPlayer = GetPlayer();
	if (!pPlayer || !pPlayer->m_bEntity)
		return false;
	// A sync list holding just the own player's one record.
	const tSyncRecord record{pPlayer->m_iType, pPlayer->m_iId, EncodeEntitySyncBody(pPlayer->m_Motion, pPlayer->m_Tail)};
	return SendPacket(PACKET_SYNC, EncodeSyncList(std::span<const tSyncRecord>(&record, 1)), flags, channel);
}

bool CTestClient::MovePlayer(const CVector3D& position)
{
	tWorldElement* pPlayer = FindPlayer();
	if (!pPlayer)
		return false;
	// The position is written into the local world first, so later syncs and walks start from it.
	pPlayer->m_Motion.m_vecPosition = position;
	return SendPlayerSync();
}

void CTestClient::Walk(const CPath& path, Milliseconds interval)
{
	m_Path = path;
	m_WalkInterval = interval;
	m_WalkStart = std::chrono::steady_clock::now();
	// The first sync is due at once, at the next AdvanceWalk.
	m_NextWalkSync = m_WalkStart;
	m_bWalking = true;
}

void CTestClient::AdvanceWalk()
{
	const auto now = std::chrono::steady_clock::now();
	if (!m_bWalking || now < m_NextWalkSync || !m_bConnected)
		return;
	tWorldElement* pPlayer = FindPlayer();
	// The walk begins where the player arrives, at the path's start.
	if (!pPlayer)
	{
		// Restarting the clock keeps path time at zero until the player element exists; the due
		// time is left as it is, so every pump checks again.
		m_WalkStart = now;
		return;
	}
	// Path time in seconds since the walk began, for example 2.5 after two and a half seconds,
	// giving position and velocity at that point.
	const double dSeconds = std::chrono::duration<double>(now - m_WalkStart).count();
	pPlayer->m_Motion.m_vecPosition = m_Path.PositionAt(dSeconds);
	pPlayer->m_Motion.m_vecVelocity = m_Path.VelocityAt(dSeconds);
	// Only sends that succeed are counted; the next due time moves on either way, so a failed send
	// is not retried sooner.
	if (SendPlayerSync())
		++m_uWalkSyncs;
	m_NextWalkSync = now + m_WalkInterval;
}

bool CTestClient::ReportDeath(int32_t pedId, int32_t killerId)
{
	return SendPacket(PACKET_PED_DEATH, EncodePedDeath(pedId, killerId));
}

bool CTestClient::ReportShot(int32_t pedId, bool flag, const CVector3D& target)
{
	return SendPacket(PACKET_PED_SHOOT, EncodePedShoot(pedId, flag ? 1 : 0, target));
}

bool CTestClient::RequestVehicle(uint64_t token, const tVehicleCreate& vehicle)
{
	return SendPacket(PACKET_CLIENT_VEHICLE, EncodeClientVehicle(token, EncodeVehicleCreateBody(vehicle)));
}

bool CTestClient::HandOverVehicle(int32_t localReference, uint64_t token, const tVehicleCreate& vehicle)
{
	const Bytes tail(VEHICLE_SYNC_TAIL_SIZE, 0);
	return SendPacket(PACKET_LOCAL_VEHICLE, EncodeLocalEntity(localReference, token, EncodeVehicleCreateBody(vehicle),
												EncodeEntitySyncBody(vehicle.m_Motion, tail)));
}

bool CTestClient::HandOverPed(int32_t localReference, uint64_t token, const tVehicleCreate& ped)
{
	const Bytes tail(PED_SYNC_TAIL_SIZE, 0);
	return SendPacket(PACKET_LOCAL_PED,
		EncodeLocalEntity(localReference, token, EncodePedCreateBody(ped), EncodeEntitySyncBody(ped.m_Motion, tail)));
}

// ---- Receiving ----

void CTestClient::Pump()
{
	if (!m_pHost)
		return;
	ENetEvent event;
	// A zero time-out still sends what is queued, retransmits and reads the socket.
	int iResult = enet_host_service(m_pHost, &event, 0);
	while (iResult > 0 && m_pHost)
	{
		HandleEvent(event);
		iResult = enet_host_check_events(m_pHost, &event);
	}
}

void CTestClient::PumpAll(uint32_t waitMs)
{
	// A copy: the list must not change under the loop, whatever a handler does.
	std::vector<CTestClient*> clients = t_Clients;
	// Only clients with an open host contribute a socket. poll's results are not inspected,
	// because every client is pumped afterwards anyway.
	std::vector<pollfd> sockets;
	for (CTestClient* pClient : clients)
	{
		if (pClient->m_pHost)
			sockets.push_back(pollfd{pClient->m_pHost->socket, POLLIN, 0});
	}
	if (waitMs > 0)
	{
		// Without any socket the wait is still kept, so timed loops behave the same.
		if (sockets.empty())
			std::this_thread::sleep_for(Milliseconds(waitMs));
		else
			poll(sockets.data(), sockets.size(), static_cast<int>(waitMs));
	}
	for (CTestClient* pClient : clients)
		pClient->Pump();
	// Walks advance after every client has been pumped, so a player element that arrived in this
	// round is already seen.
	for (CTestClient* pClient : clients)
		pClient->AdvanceWalk();
}

void CTestClient::ServiceAll(Milliseconds wait)
{
	auto deadline = std::chrono::steady_clock::now() + wait;
	// The do-while pumps at least once even for a zero wait; a 35 ms wait runs slices of about 10,
	// 10, 10 and 5.
	do
		PumpAll(std::min(RemainingMs(deadline), SERVICE_SLICE_MS));
	while (RemainingMs(deadline) > 0);
}

void CTestClient::Service(Milliseconds duration)
{
	// Every client of this thread is serviced, not only this one.
	ServiceAll(duration);
}

bool CTestClient::WaitUntil(const std::function<bool()>& condition, Milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	// The condition is checked before any pumping: a condition that already holds returns at once,
	// and a zero timeout with a false condition returns false without servicing.
	while (!condition())
	{
		uint32_t uRemaining = RemainingMs(deadline);
		if (uRemaining == 0)
			return false;
		PumpAll(std::min(uRemaining, SERVICE_SLICE_MS));
	}
	return true;
}

const tReceivedPacket* CTestClient::WaitForPacket(uint32_t id, Milliseconds timeout)
{
	tReceivedPacket* pFound = nullptr;
	auto find = [&] {
		// A deque keeps references to its elements valid across push_back, so the returned pointer
		// survives later arrivals.
		for (tReceivedPacket& packet : m_Packets)
		{
			if (packet.m_uId == id && !packet.m_bTaken)
			{
				pFound = &packet;
				return true;
			}
		}
		return false;
	};
	if (!WaitUntil(find, timeout))
		return nullptr;
	// Marking the packet taken makes the next wait for the same id return the next packet.
	pFound->m_bTaken = true;
	return pFound;
}

std::optional<uint32_t> CTestClient::WaitForDisconnect(Milliseconds timeout)
{
	WaitUntil([this] { return !m_bConnected; }, timeout);
	if (m_bConnected)
		return std::nullopt;
	// Empty also when the connection ended without a disconnect event, for example when it never
	// completed.
	return m_DisconnectReason;
}

std::optional<tChatLine> CTestClient::WaitForChat(std::string_view contains, Milliseconds timeout)
{
	const tChatLine* pFound = nullptr;
	auto find = [&] {
		// The pointer into the vector is copied out right after the condition holds, before any
		// further pump could reallocate it.
		for (const tChatLine& line : m_Chat)
		{
			if (line.m_strText.find(contains) != std::string::npos)
			{
				pFound = &line;
				return true;
			}
		}
		return false;
	};
	if (!WaitUntil(find, timeout))
		return std::nullopt;
	return *pFound;
}

void CTestClient::HandleEvent(const ENetEvent& event)
{
	switch (event.type)
	{
	case ENET_EVENT_TYPE_CONNECT:
		// Events for any other peer are ignored.
		if (event.peer == m_pPeer)
			m_bConnected = true;
		break;
	case ENET_EVENT_TYPE_RECEIVE:
		OnPayload(event.channelID, std::span<const uint8_t>(event.packet->data, event.packet->dataLength));
		// The body was copied into the log in OnPayload, so the ENet packet can be freed here.
		enet_packet_destroy(event.packet);
		break;
	case ENET_EVENT_TYPE_DISCONNECT:
		if (event.peer == m_pPeer)
		{
			m_bConnected = false;
			m_pPeer = nullptr;
			// The value the server gave in its disconnect, or 0 when ENet timed the peer out.
			m_DisconnectReason = event.data;
		}
		break;
	default:
		break;
	}
}

void CTestClient::OnPayload(uint8_t channel, std::span<const uint8_t> payload)
{
	uint32_t uId;
	std::span<const uint8_t> body;
	if (!DecodePacket(payload, uId, body))
	{
		++m_uMalformed;
		return;
	}
	// Logged before parsing, so packets whose body fails to parse still show up in the log.
	m_Packets.push_back(tReceivedPacket{uId, channel, Bytes(body.begin(), body.end()), false});
	if (!Apply(uId, body))
		m_ParseFailures.push_back(uId);
}

// ---- Views ----

bool CTestClient::Apply(uint32_t id, std::span<const uint8_t> body)
{
	// World packets go to the world model and bypass the views below.
	if (CClientWorld::IsWorldPacket(id))
		return m_World.Apply(id, body);
	switch (id)
	{
	case PACKET_CLIENT_VEHICLE_ANSWER:
	{
		tClientVehicleAnswer answer;
		if (!ParseClientVehicleAnswer(body, answer))
			return false;
		m_VehicleAnswers.push_back(answer);
		return true;
	}
	case PACKET_LOCAL_ENTITY_ANSWER:
	{
		tLocalEntityAnswer answer;
		if (!ParseLocalEntityAnswer(body, answer))
			return false;
		m_LocalEntityAnswers.push_back(answer);
		return true;
	}
	case PACKET_ACCEPT:
	{
		tAccept accept;
		if (!ParseAccept(body, accept))
			return false;
		m_Accept = accept;
		return true;
	}
	case PACKET_SERVER_NAME:
	case PACKET_GAME_MODE:
	case PACKET_MAP_NAME:
	{
		std::string text;
		if (!ParseText(body, text))
			return false;
		(id == PACKET_SERVER_NAME ? m_ServerName : id == PACKET_GAME_MODE ? m_GameMode : m_MapName) = text;
		return true;
	}
	case PACKET_CVARS:
	{
		tCVars cvars;
		if (!ParseCVars(body, cvars))
			return false;
		m_CVars = std::move(cvars);
		return true;
	}
	case PACKET_CLIENT_TABLE:
	{
		tClientTable table;
		if (!ParseClientTable(body, table))
			return false;
		// A table replaces the whole map, so clients missing from it are forgotten.
		m_Clients.clear();
		for (tMachineRecord& record : table.m_Machines)
			m_Clients[record.m_iSlot] = std::move(record);
		m_usPlayerLimit = table.m_usPlayerLimit;
		m_bHasTable = true;
		return true;
	}
	case PACKET_CLIENT_JOINED:
	{
		std::vector<tMachineRecord> records;
		if (!ParseClientJoined(body, records))
			return false;
		for (tMachineRecord& record : records)
		{
			// The event is recorded before the record is moved into the map, while its name is
			// still intact.
			m_ClientEvents.push_back(tClientEvent{true, record.m_iSlot, record.m_strName});
			m_Clients[record.m_iSlot] = std::move(record);
		}
		return true;
	}
	case PACKET_CLIENT_LEFT:
	{
		std::vector<int32_t> slots;
		if (!ParseSlotList(body, slots))
			return false;
		for (int32_t iSlot : slots)
		{
			auto it = m_Clients.find(iSlot);
			// The name is read before the entry is erased; for an unknown slot it is empty.
			m_ClientEvents.push_back(tClientEvent{false, iSlot, it != m_Clients.end() ? it->second.m_strName : std::string()});
			if (it != m_Clients.end())
				m_Clients.erase(it);
		}
		return true;
	}
	case PACKET_CHAT:
	{
		tChatLine line;
		if (!ParseChat(body, line))
			return false;
		m_Chat.push_back(std::move(line));
		return true;
	}
	case PACKET_NETWORK_EVENT:
	{
		tNetworkEvent event;
		if (!ParseNetworkEvent(body, event))
			return false;
		m_NetworkEvents.push_back(std::move(event));
		return true;
	}
	case PACKET_PLAYER:
	{
		int32_t iId;
		if (!ParsePlayer(body, iId))
			return false;
		m_PlayerId = iId;
		return true;
	}
	case PACKET_RESOURCES:
	{
		std::vector<tResourceInfo> resources;
		if (!ParseResources(body, resources))
			return false;
		for (tResourceInfo& resource : resources)
			m_Resources.push_back(std::move(resource));
		return true;
	}
	case PACKET_JOIN_COMPLETE:
		// Completion is recorded even when the body is not empty, but that case also counts as a
		// parse failure.
		m_bJoinComplete = true;
		return body.empty();
	case PACKET_MACHINE_DATA:
	{
		std::vector<tClientDataChange> changes;
		if (!ParseClientData(body, changes))
			return false;
		ApplyClientData(changes);
		return true;
	}
	case PACKET_MACHINE_CLEAR_DATA:
	{
		std::vector<int32_t> slots;
		if (!ParseSlotList(body, slots))
			return false;
		for (int32_t iSlot : slots)
		{
			auto it = m_Clients.find(iSlot);
			if (it != m_Clients.end())
				it->second.m_Data.clear();
		}
		return true;
	}
	case PACKET_MACHINE_PLAYER:
	{
		std::vector<tClientPlayerChange> changes;
		if (!ParseClientPlayer(body, changes))
			return false;
		for (const tClientPlayerChange& change : changes)
		{
			auto it = m_Clients.find(change.m_iSlot);
			if (it != m_Clients.end())
				it->second.m_iPlayerId = change.m_iPlayerId;
		}
		return true;
	}
	case PACKET_CLIENT_FLAGS:
	{
		std::vector<tClientFlagsChange> changes;
		if (!ParseClientFlags(body, changes))
			return false;
		for (const tClientFlagsChange& change : changes)
		{
			auto it = m_Clients.find(change.m_iSlot);
			if (it != m_Clients.end())
				it->second.m_ucFlags = change.m_ucFlags;
		}
		return true;
	}
	default:
		// Ids without a view are only logged and do not count as failures.
		return true;
	}
}

void CTestClient::ApplyClientData(const std::vector<tClientDataChange>& changes)
{
	for (const tClientDataChange& change : changes)
	{
		auto it = m_Clients.find(change.m_iSlot);
		// Changes for slots not in the table are dropped.
		if (it == m_Clients.end())
			continue;
		std::vector<tDataEntry>& data = it->second.m_Data;
		for (const tDataEntry& entry : change.m_Entries)
		{
			// An updated key is erased and appended, so it moves to the end of the list, and a nil
			// entry only erases.
			auto existing = std::find_if(data.begin(), data.end(), [&](const tDataEntry& e) { return e.m_strKey == entry.m_strKey; });
			if (existing != data.end())
				data.erase(existing);
			// A null value is a removal.
			if (entry.m_ucTag != ARGUMENT_NIL)
				data.push_back(entry);
		}
	}
}

size_t CTestClient::CountPackets(uint32_t id) const
{
	return static_cast<size_t>(std::count_if(m_Packets.begin(), m_Packets.end(), [id](const tReceivedPacket& p) { return p.m_uId == id; }));
}

const tReceivedPacket* CTestClient::FindPacket(uint32_t id, size_t nth) const
{
	for (const tReceivedPacket& packet : m_Packets)
	{
		// The post-decrement skips matches: with nth = 1 the first match is passed over and the
		// second is returned.
		if (packet.m_uId == id && nth-- == 0)
			return &packet;
	}
	return nullptr;
}

void CTestClient::ResetSession()
{
	// The accept is cleared too, so GetSlot is back to -1; the source address is kept for the next
	// connection.
	ClearReceived();
	m_strName.clear();
	m_Accept.reset();
	m_ServerName.reset();
	m_GameMode.reset();
	m_MapName.reset();
	m_CVars.reset();
	m_Clients.clear();
	m_bHasTable = false;
	m_usPlayerLimit = 0;
	m_Resources.clear();
	m_PlayerId.reset();
	m_World.Clear();
	m_VehicleAnswers.clear();
	m_LocalEntityAnswers.clear();
	// The walk stops because the player element it moves is gone with the world.
	m_bWalking = false;
	m_uWalkSyncs = 0;
	m_bJoinComplete = false;
	m_DisconnectReason.reset();
}

void CTestClient::ClearReceived()
{
	m_Packets.clear();
	m_Chat.clear();
	m_ClientEvents.clear();
	m_NetworkEvents.clear();
	m_ParseFailures.clear();
	m_uMalformed = 0;
}

const std::string* CTestClient::FindCVar(std::string_view name) const
{
	if (!m_CVars)
		return nullptr;
	// A linear search that returns the first entry with this name.
	for (const auto& [strName, strValue] : *m_CVars)
	{
		if (strName == name)
			return &strValue;
	}
	return nullptr;
}

} // namespace QuorrelClient
