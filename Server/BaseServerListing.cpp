// Opening the server-listing connection and its reconnect schedule.
#include "BaseServer.h"

#include <algorithm>
#include <string>

#include "ServerListing.h"
#include "Engine/VantorContext.h"

using namespace Vantor3D;

bool CBaseServer::StartMasterlist()
{
	Context::Log("Connecting to the server listing...");
	std::string url = std::string("ws://") + m_szServerListingURL + "/";
	Context* pContext = GetContext();
	if (!m_pMasterlist->Open(url, pContext ? pContext->GetUserAgent() : ""))
	{
		m_pMasterlist->StopServer();
		Context::LogError("Failed connecting to the server listing!");
		return false;
	}
	return true;
}

// Runs once per frame as a small state machine. LOST logs and moves to WAITING. WAITING counts
// down and then reopens, moving to CONNECTING on success or waiting a separate retry period on
// failure. CONNECTING and CONNECTED only poll.
void CBaseServer::ProcessServerListing()
{
	CMasterlistAnnouncer& listing = *m_pMasterlist;
	switch (listing.m_iState)
	{
	case LISTING_LOST:
		if (listing.IsActive())
			listing.StopServer();
		// The message depends on whether the loss came during a connection attempt.
		if (listing.m_iPreviousState == LISTING_CONNECTING)
			Context::LogError("Failed to connect to the server listing");
		else
			Context::Log("Disconnected from server listing");
		listing.m_iPreviousState = LISTING_LOST;
		listing.m_iState = LISTING_WAITING;
		break;
	case LISTING_WAITING:
		if (listing.m_fRetryTimer <= 0.0f)
		{
			listing.m_fRetryTimer = CMasterlistAnnouncer::RETRY_SECONDS;
			listing.StopServer();
			if (StartMasterlist())
			{
				listing.m_iPreviousState = listing.m_iState;
				listing.m_iState = LISTING_CONNECTING;
			}
			else
			{
				listing.m_fRetryTimer = CMasterlistAnnouncer::RETRY_AFTER_START_FAILURE_SECONDS;
			}
			break;
		}
		// The timer stops at 0, so the next frame starts the reconnect.
		listing.m_fRetryTimer = std::max(0.0f, listing.m_fRetryTimer - static_cast<float>(m_FrameTime.m_dDelta));
		break;
	case LISTING_CONNECTING:
	case LISTING_CONNECTED:
		listing.Poll();
		break;
	default:
		break;
	}
}
