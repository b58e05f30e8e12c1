// Fixture of the tests that drive a running server with headless game clients. Each
// test runs twice: with the network serviced on its own thread and on the main thread.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QueryProtocol.h"
#include "ServerTest.h"
#include "TestClient.h"

namespace QuorrelTest
{

using QuorrelClient::CTestClient;
using QuorrelClient::tConnectRequest;

constexpr char LOCALHOST[] = "127.0.0.1";

inline auto NetworkModes()
{
	return testing::Values("-multithreaded", "-disablemultithreaded");
}

inline std::string NetworkModeName(const testing::TestParamInfo<const char*>& info)
{
	return std::string(info.param) == "-multithreaded" ? "NetworkThread" : "MainThread";
}

inline tConnectRequest Request(const std::string& name, const std::string& password = "")
{
	tConnectRequest request;
	request.m_strName = name;
	request.m_strPassword = password;
	return request;
}

// The ids of the packets a client received, in arrival order.
inline std::vector<uint32_t> PacketIds(const CTestClient& client)
{
	std::vector<uint32_t> ids;
	for (const QuorrelClient::tReceivedPacket& packet : client.GetPackets())
		ids.push_back(packet.m_uId);
	return ids;
}

template<class T>
T ReadLe(const QuorrelClient::Bytes& body, size_t at)
{
	T value{};
	if (at + sizeof(T) <= body.size())
		memcpy(&value, body.data() + at, sizeof(T));
	return value;
}

// (type, id) of each record of a create list: u16 count, then per record a u16 length
// followed by that many bytes, which start with the i32 type and the i32 id.
inline std::vector<std::pair<int32_t, int32_t>> CreatedElements(const QuorrelClient::Bytes& body)
{
	std::vector<std::pair<int32_t, int32_t>> elements;
	const uint16_t usCount = ReadLe<uint16_t>(body, 0);
	size_t at = 2;
	for (uint16_t i = 0; i < usCount && at + 2 <= body.size(); ++i)
	{
		const uint16_t usLength = ReadLe<uint16_t>(body, at);
		elements.emplace_back(ReadLe<int32_t>(body, at + 2), ReadLe<int32_t>(body, at + 6));
		at += 2 + usLength;
	}
	return elements;
}

// Every element any create list gave the client so far.
inline std::vector<std::pair<int32_t, int32_t>> AllCreatedElements(const CTestClient& client)
{
	std::vector<std::pair<int32_t, int32_t>> elements;
	for (const QuorrelClient::tReceivedPacket& packet : client.GetPackets())
	{
		if (packet.m_uId != QuorrelClient::PACKET_CREATE_LIST)
			continue;
		auto created = CreatedElements(packet.m_Body);
		elements.insert(elements.end(), created.begin(), created.end());
	}
	return elements;
}

class CClientSessionTest : public CServerTest, public testing::WithParamInterface<const char*>
{
protected:
	void StartSession(const std::string& settings = "")
	{
		StartServerWithConfig(settings, {GetParam()});
	}

	testing::AssertionResult Admit(CTestClient& client, const tConnectRequest& request)
	{
		QuorrelClient::tAdmission admission = client.Connect(LOCALHOST, m_usPort, request);
		if (admission.IsAccepted())
			return testing::AssertionSuccess();
		return testing::AssertionFailure() << request.m_strName << " not admitted: result " << admission.m_eResult
										   << ", reason " << admission.m_uReason;
	}

	testing::AssertionResult Admit(CTestClient& client, const std::string& name)
	{
		return Admit(client, Request(name));
	}

	testing::AssertionResult AdmitAndJoin(CTestClient& client, const std::string& name)
	{
		testing::AssertionResult admitted = Admit(client, name);
		if (!admitted)
			return admitted;
		if (!client.Join())
			return testing::AssertionFailure() << name << " did not finish joining";
		return testing::AssertionSuccess();
	}

	// Complete output lines (colours stripped) that are exactly `text`.
	size_t CountExactLines(const std::string& text) const
	{
		size_t uCount = 0;
		for (const std::string& line : m_Server.GetLines())
			uCount += line == text ? 1 : 0;
		return uCount;
	}

	// Output arrives through a pipe after the packets that the line concerns, so the
	// wait services the clients of this thread while it polls the output.
	bool WaitForExactLineCount(const std::string& text, size_t count)
	{
		const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
		while (CountExactLines(text) < count)
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			CTestClient::ServiceAll(Milliseconds(10));
		}
		return true;
	}

	// The request is refused with `reason`, and the server warns with exactly `line`.
	testing::AssertionResult ExpectRefused(const tConnectRequest& request, uint32_t reason, const std::string& line)
	{
		const size_t uBefore = CountExactLines(line);
		CTestClient client;
		QuorrelClient::tAdmission admission = client.Connect(LOCALHOST, m_usPort, request);
		if (admission.m_eResult != QuorrelClient::ADMISSION_REFUSED || admission.m_uReason != reason)
			return testing::AssertionFailure() << "'" << request.m_strName << "': result " << admission.m_eResult
											   << ", reason " << admission.m_uReason << ", expected refusal " << reason;
		if (!WaitForExactLineCount(line, uBefore + 1))
			return testing::AssertionFailure() << "no line '" << line << "' in\n" << m_Server.GetOutput(true);
		if (m_Server.GetOutput().find(Yellow(line)) == std::string::npos)
			return testing::AssertionFailure() << "'" << line << "' is not a warning";
		return testing::AssertionSuccess();
	}

	// Polls the query protocol until the snapshot (refreshed every frame) reports
	// `clients` admitted clients.
	bool QueryUntilClientCount(uint8_t clients, QuorrelClient::tQueryResult& out)
	{
		const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
		do
		{
			out = QuorrelClient::QueryServer(LOCALHOST, m_usPort, QuorrelClient::tQueryRequest());
			if (out.m_bParsed && out.m_Info.m_ucClientCount == clients)
				return true;
			CTestClient::ServiceAll(Milliseconds(10));
		} while (std::chrono::steady_clock::now() < deadline);
		return false;
	}
};

} // namespace QuorrelTest
