// A headless game client for tests and load: one ENet connection to a server that
// speaks the client side of the packet protocol. Everything is synchronous and runs
// on the calling thread; every wait has a bound. What arrives is kept in order as a
// log of packets and, for the packets that carry server facts, in parsed views.
//
// Waiting on one client also services every other client created on the same
// thread, so that a peer left idle during a long wait is not timed out by the server.
// A client belongs to the thread that created it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ClientProtocol.h"
#include "ClientWorld.h"
#include "Path.h"
#include "Network/Packet.h"
#include "ServerMessages.h"

struct _ENetHost;
struct _ENetPeer;
struct _ENetEvent;

namespace QuorrelClient
{

using Milliseconds = std::chrono::milliseconds;

// Generous: sanitizer builds on a shared machine are slow, and a wait that runs
// out is a failure, never a success.
constexpr Milliseconds DEFAULT_WAIT{15000};

struct tReceivedPacket
{
	uint32_t m_uId = 0;
	uint8_t m_ucChannel = 0;
	Bytes m_Body;
	// Set once WaitForPacket has handed the packet out.
	bool m_bTaken = false;
};

enum eAdmission
{
	ADMISSION_ACCEPTED,
	// The server disconnected the client; the reason is the refusal code.
	ADMISSION_REFUSED,
	// Connected, but neither an acceptance nor a disconnect came in time.
	ADMISSION_NO_ANSWER,
	// The transport connection itself could not be made.
	ADMISSION_NO_TRANSPORT,
};

struct tAdmission
{
	eAdmission m_eResult = ADMISSION_NO_TRANSPORT;
	uint32_t m_uReason = 0;

	bool IsAccepted() const { return m_eResult == ADMISSION_ACCEPTED; }
};

struct tClientEvent
{
	bool m_bJoined = false;
	int32_t m_iSlot = -1;
	// For a client that left: its name from the table, empty when it was never announced.
	std::string m_strName;
};

class CTestClient
{
public:
	static constexpr size_t CHANNEL_COUNT = 255;

	CTestClient();
	// A client still connected drops the connection at once (the server sees a disconnect).
	~CTestClient();
	CTestClient(const CTestClient&) = delete;
	CTestClient& operator=(const CTestClient&) = delete;

	// ---- Connection ----
	// The local address that later connections send from (for example 127.0.0.2), so
	// that many clients on one host count as several sources; empty: any address.
	void SetSourceAddress(const std::string& address) { m_strSourceAddress = address; }
	// The ENet connection alone, range-coded like the server's. Starts a new session:
	// whatever an earlier connection received is forgotten.
	bool ConnectTransport(const std::string& host, uint16_t port, Milliseconds timeout = DEFAULT_WAIT);
	// Starts the transport connection without waiting for it (for many clients at once);
	// false when no host could be opened, for example on a source address that is not local.
	bool BeginConnect(const std::string& host, uint16_t port);
	// The transport connection was started and has neither completed nor failed.
	bool IsConnecting() const { return m_pPeer && !m_bConnected; }
	// Gives up a connection that has not completed.
	void AbandonConnect();
	bool SendConnectRequest(const tConnectRequest& request);
	// Transport, connect request, then the server's answer: acceptance (2) or a disconnect.
	tAdmission Connect(const std::string& host, uint16_t port, const tConnectRequest& request,
		Milliseconds timeout = DEFAULT_WAIT);
	// Sends joined (3) and waits for joining complete (14); false on timeout or disconnect.
	bool Join(Milliseconds timeout = DEFAULT_WAIT);
	// A graceful transport disconnect with `data` as the reason, waiting for the acknowledgement.
	void Disconnect(uint32_t data = 0, Milliseconds timeout = Milliseconds(3000));
	bool IsConnected() const { return m_bConnected; }

	// ---- Sending ----
	// Header plus body; false when not connected.
	bool SendPacket(uint32_t id, std::span<const uint8_t> body,
		Vantor3D::ePacketFlags flags = Vantor3D::PACKETFLAGS_RELIABLE, uint8_t channel = 0);
	// Exactly these bytes as one ENet packet (for wrong headers and other garbage);
	// false for no bytes, which ENet's range coder cannot take.
	bool SendRaw(std::span<const uint8_t> payload, Vantor3D::ePacketFlags flags = Vantor3D::PACKETFLAGS_RELIABLE,
		uint8_t channel = 0);

	bool RequestMapName();
	bool Joined();
	bool Chat(std::string_view text);
	bool Command(std::string_view command, std::string_view parameters);
	// False also when the arguments have no wire form.
	bool NetworkEvent(std::string_view name, const Vantor3D::CArgumentArray& arguments);
	bool Quit(uint32_t reason = DISCONNECT_QUIT);
	bool Ready(bool ready);
	bool KeyEvent(const tKeyEvent& event);
	bool SyncerRequest(int32_t elementId);
	bool ElementHandBack(std::span<const int32_t> elementIds);

	// ---- The own player ----
	// Packet 4 with the own player's record: its motion and ped tail as the world holds
	// them. False while the player element has not arrived.
	bool SendPlayerSync(Vantor3D::ePacketFlags flags = Vantor3D::PACKETFLAGS_RELIABLE, uint8_t channel = 1);
	// Moves the own player here and tells the server; false without a player element.
	bool MovePlayer(const Vantor3D::CVector3D& position);
	// While this thread services its clients, the own player walks the path, from the
	// moment it has arrived, and its sync goes out every `interval`. Replaces an earlier walk.
	void Walk(const CPath& path, Milliseconds interval = Milliseconds(100));
	void StopWalking() { m_bWalking = false; }
	bool IsWalking() const { return m_bWalking; }
	// Sync packets the walk has sent.
	size_t GetWalkSyncCount() const { return m_uWalkSyncs; }

	// ---- Game packets (the ped is usually the own player) ----
	bool ReportDeath(int32_t pedId, int32_t killerId);
	bool ReportShot(int32_t pedId, bool flag, const Vantor3D::CVector3D& target);
	// 128 with a vehicle create body; the answer (143) arrives in GetVehicleAnswers.
	bool RequestVehicle(uint64_t token, const tVehicleCreate& vehicle);
	// 146 and 147: hands over a vehicle or ped the client made, its sync body built from
	// the create body's motion and a zero tail; the answer (148) arrives in GetLocalEntityAnswers.
	bool HandOverVehicle(int32_t localReference, uint64_t token, const tVehicleCreate& vehicle);
	bool HandOverPed(int32_t localReference, uint64_t token, const tVehicleCreate& ped);

	// ---- Receiving ----
	// Pumps the transport for this long (also when nothing is expected).
	void Service(Milliseconds duration);
	// Pumps until the condition holds; its last answer.
	bool WaitUntil(const std::function<bool()>& condition, Milliseconds timeout = DEFAULT_WAIT);
	// The oldest packet with this id not handed out before (marked taken), or null on
	// timeout. The pointer stays valid until ClearReceived or the next connection.
	const tReceivedPacket* WaitForPacket(uint32_t id, Milliseconds timeout = DEFAULT_WAIT);
	// The disconnect reason (0 for a transport time-out), or nothing if still connected.
	std::optional<uint32_t> WaitForDisconnect(Milliseconds timeout = DEFAULT_WAIT);
	// The first chat line containing the text (taken or not), or null on timeout.
	std::optional<tChatLine> WaitForChat(std::string_view contains, Milliseconds timeout = DEFAULT_WAIT);

	// Pumps every client of this thread for this long.
	static void ServiceAll(Milliseconds wait);

	// ---- What arrived ----
	const std::deque<tReceivedPacket>& GetPackets() const { return m_Packets; }
	size_t CountPackets(uint32_t id) const;
	// The n-th packet with this id, taken or not.
	const tReceivedPacket* FindPacket(uint32_t id, size_t nth = 0) const;
	// Empties the packet log and the lists of chat lines, client events and network
	// events; the server facts (accept, names, CVars, table) stay.
	void ClearReceived();
	// Payloads that were too short or had a wrong magic.
	size_t GetMalformedCount() const { return m_uMalformed; }
	// Ids of known packets whose body did not parse, in order.
	const std::vector<uint32_t>& GetParseFailures() const { return m_ParseFailures; }

	const std::optional<tAccept>& GetAccept() const { return m_Accept; }
	int32_t GetSlot() const { return m_Accept ? m_Accept->m_iSlot : -1; }
	const std::string& GetName() const { return m_strName; }
	const std::optional<std::string>& GetServerName() const { return m_ServerName; }
	const std::optional<std::string>& GetGameMode() const { return m_GameMode; }
	const std::optional<std::string>& GetMapName() const { return m_MapName; }
	const std::optional<tCVars>& GetCVars() const { return m_CVars; }
	// The value of a CVar, or null.
	const std::string* FindCVar(std::string_view name) const;
	// The clients as last told: the table (19) updated by 20, 21, 24, 25, 26, 34.
	const std::map<int32_t, tMachineRecord>& GetClients() const { return m_Clients; }
	bool HasClientTable() const { return m_bHasTable; }
	uint16_t GetPlayerLimit() const { return m_usPlayerLimit; }
	const std::vector<tChatLine>& GetChat() const { return m_Chat; }
	const std::vector<tClientEvent>& GetClientEvents() const { return m_ClientEvents; }
	const std::vector<tNetworkEvent>& GetNetworkEvents() const { return m_NetworkEvents; }
	const std::vector<tResourceInfo>& GetResources() const { return m_Resources; }
	const std::optional<int32_t>& GetPlayerId() const { return m_PlayerId; }
	// The elements this client has, from 11, 12, 4 and the element change packets.
	const CClientWorld& GetWorld() const { return m_World; }
	// The own player's element, or null while it has not arrived.
	const tWorldElement* GetPlayer() const;
	// True when the server made this client the element's syncer.
	bool IsSyncerOf(int32_t elementId) const;
	const std::vector<tClientVehicleAnswer>& GetVehicleAnswers() const { return m_VehicleAnswers; }
	const std::vector<tLocalEntityAnswer>& GetLocalEntityAnswers() const { return m_LocalEntityAnswers; }
	bool IsJoinComplete() const { return m_bJoinComplete; }
	const std::optional<uint32_t>& GetDisconnectReason() const { return m_DisconnectReason; }

private:
	// Services this host without waiting and handles every event it has.
	void Pump();
	// Waits up to `waitMs` for any client of the thread to have data, then pumps them all.
	static void PumpAll(uint32_t waitMs);
	void HandleEvent(const _ENetEvent& event);
	void OnPayload(uint8_t channel, std::span<const uint8_t> payload);
	// Updates the parsed views; false when the body of a known packet did not parse.
	bool Apply(uint32_t id, std::span<const uint8_t> body);
	void ApplyClientData(const std::vector<tClientDataChange>& changes);
	tWorldElement* FindPlayer();
	// One step of the walk, when its next sync is due.
	void AdvanceWalk();
	void ResetSession();
	void DropHost();

	_ENetHost* m_pHost = nullptr;
	_ENetPeer* m_pPeer = nullptr;
	std::string m_strSourceAddress;
	bool m_bConnected = false;
	std::string m_strName;

	std::deque<tReceivedPacket> m_Packets;
	size_t m_uMalformed = 0;
	std::vector<uint32_t> m_ParseFailures;

	std::optional<tAccept> m_Accept;
	std::optional<std::string> m_ServerName;
	std::optional<std::string> m_GameMode;
	std::optional<std::string> m_MapName;
	std::optional<tCVars> m_CVars;
	std::map<int32_t, tMachineRecord> m_Clients;
	bool m_bHasTable = false;
	uint16_t m_usPlayerLimit = 0;
	std::vector<tChatLine> m_Chat;
	std::vector<tClientEvent> m_ClientEvents;
	std::vector<tNetworkEvent> m_NetworkEvents;
	std::vector<tResourceInfo> m_Resources;
	std::optional<int32_t> m_PlayerId;
	bool m_bJoinComplete = false;
	std::optional<uint32_t> m_DisconnectReason;
	CClientWorld m_World;
	std::vector<tClientVehicleAnswer> m_VehicleAnswers;
	std::vector<tLocalEntityAnswer> m_LocalEntityAnswers;

	CPath m_Path;
	bool m_bWalking = false;
	Milliseconds m_WalkInterval{100};
	std::chrono::steady_clock::time_point m_WalkStart;
	std::chrono::steady_clock::time_point m_NextWalkSync;
	size_t m_uWalkSyncs = 0;
};

} // namespace QuorrelClient
