// Announces the server to a server-listing service over a WebSocket connection
// (sub-protocol "ws_serverlisting3"): a description when the connection is made, then
// clients joining and leaving and changes of the server name and game mode. The
// service may send log lines back. The main loop drives the reconnect schedule.
//
// Every message is one binary frame: varint id, then the body (varints and
// length-prefixed strings).
//   0 description   u8 flags, u8 1, string game, varint protocol version, varint port,
//                   varint player limit, varint client count, per occupied slot
//                   (console included) varint slot, string name, string game name;
//                   string server name, string game mode, 3 varints minimum client version
//   1 client joined varint slot, string name, string game name
//   2 client left   varint slot
//   3 game mode     string
//   4 server name   string
//   5 log line (from the service)  varint log type, string text
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Network/HostResolver.h"
#include "Network/WebConnection.h"

struct tServerSettings;

namespace Vantor3D
{
class CNetMachine;
class CNetMachines;
class Stream;
}

// What the description of the server asks of it beyond its settings.
class IListingSource
{
public:
	virtual ~IListingSource() = default;
	virtual Vantor3D::CNetMachine* GetConsoleClient() const = 0;
	// Admitted clients; the console is not counted.
	virtual size_t CountClients() const = 0;
	virtual Vantor3D::CNetMachines& ClientSlots() = 0;
};

enum eListingState : int32_t
{
	LISTING_WAITING = 0,
	LISTING_CONNECTING = 1,
	LISTING_CONNECTED = 2,
	LISTING_LOST = 3,
};

enum eListingMessage : uint32_t
{
	LISTING_DESCRIPTION = 0,
	LISTING_CLIENT_JOINED = 1,
	LISTING_CLIENT_LEFT = 2,
	LISTING_GAME_MODE = 3,
	LISTING_SERVER_NAME = 4,
	LISTING_LOG = 5,
};

// Where "ws://[user[:password]@]host[:port][/path]" points.
struct tListingAddress
{
	std::string m_Host;
	uint16_t m_usPort = 80;
	std::string m_Path = "/";
	bool m_bCredentials = false;
	std::string m_User;
	std::string m_Password;

	// False for anything but a ws:// URL with a host and a port from 1 to 65535.
	static bool Parse(const std::string& url, tListingAddress& out);
};

class CMasterlistAnnouncer : public Vantor3D::WebConnection
{
public:
	static constexpr size_t MAX_MESSAGE = 16384;
	static constexpr float RETRY_SECONDS = 5.0f;
	static constexpr float RETRY_AFTER_START_FAILURE_SECONDS = 30.0f;

	CMasterlistAnnouncer(IListingSource& source, const tServerSettings& settings);
	~CMasterlistAnnouncer() override;

	// Creates the connection manager and starts connecting to `url`; the handshake
	// completes while polling. False when the URL is unusable or no manager can be made.
	bool Open(const std::string& url, const std::string& userAgent);

	// Once a frame while the server is listed: reconnects on its schedule, else polls.
	void ProcessSchedule(double delta);

	// Each sends its message to every connection when the manager exists.
	void SetName(const char* text, size_t length);
	void SetGameMode(const char* text, size_t length);
	void ClientJoined(const Vantor3D::CNetMachine* pMachine);
	void ClientLeft(int32_t slot);

	int32_t m_iState = LISTING_WAITING;
	int32_t m_iPreviousState = LISTING_WAITING;
	float m_fRetryTimer = 0.0f;

protected:
	int EventHandler(lws* pConnection, int reason, void* pUser, void* pIn, size_t length) override;
	void ProcessMessage(lws* pConnection, const uint8_t* data, size_t length) override;
	void ProcessPacket(lws* pConnection, uint32_t id, Vantor3D::Stream* pStream) override;
	void OnPlayerConnect(lws* pConnection) override;
	void OnPlayerDisconnect(lws* pConnection) override;
	void OnPolled() override;

private:
	// Opens the connection to the configured listing; false (after logging) when it cannot even start.
	bool Start();
	void Connect(const std::string& address);
	void WriteDescription(Vantor3D::Stream* pStream) const;
	void SendText(eListingMessage id, const char* text, size_t length);
	int AppendHeaders(lws* pConnection, void* pIn, size_t length);

	IListingSource& m_Source;
	const tServerSettings& m_Settings;
	tListingAddress m_Address;
	std::string m_HostHeader;
	std::string m_UserAgent;
	std::string m_Authorization;
	Vantor3D::CHostResolver m_Resolver;
	bool m_bResolving = false;
};
