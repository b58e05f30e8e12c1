// The server-listing address as the announcer reads it from "ws://" and serverlistingurl.
#include <gtest/gtest.h>

#include "ServerListing.h"

namespace
{

// One URL and what parsing it must give. The other fields are compared only when m_bValid is set,
// and a null m_pUser means no credentials may be reported.
struct tAddressCase
{
	const char* m_pUrl;
	bool m_bValid;
	const char* m_pHost;
	uint16_t m_usPort;
	const char* m_pPath;
	const char* m_pUser;
	const char* m_pPassword;
};

// Builds a case that must fail to parse; its remaining fields are never read, since the loop
// continues past invalid cases.
tAddressCase Invalid(const char* url)
{
	return tAddressCase{url, false, "", 0, "", nullptr, nullptr};
}

TEST(ListingAddress, SplitsHostPortPathAndCredentials)
{
	// A missing port means 80 and a missing path means "/". An IPv6 host loses its brackets. The
	// user part splits at its first colon, so "pa:ss" stays the password, and a user without a
	// colon gets an empty password. Port 0 or above 65535, an empty or non-numeric port, an empty
	// host, a space and an http URL are all refused.
	const tAddressCase cases[] = {
		{"ws://listing.invalid:80/", true, "listing.invalid", 80, "/", nullptr, nullptr},
		{"ws://127.0.0.1/", true, "127.0.0.1", 80, "/", nullptr, nullptr},
		{"ws://host:8080/", true, "host", 8080, "/", nullptr, nullptr},
		{"ws://host", true, "host", 80, "/", nullptr, nullptr},
		{"ws://host/servers/v3/", true, "host", 80, "/servers/v3/", nullptr, nullptr},
		{"ws://[::1]:9000/", true, "::1", 9000, "/", nullptr, nullptr},
		{"ws://user:pa:ss@host:1/", true, "host", 1, "/", "user", "pa:ss"},
		{"ws://user@host/", true, "host", 80, "/", "user", ""},
		{"ws://host:65535/", true, "host", 65535, "/", nullptr, nullptr},
		Invalid("ws://host:0/"),
		Invalid("ws://host:65536/"),
		Invalid("ws://host:notaport/"),
		Invalid("ws://host:/"),
		Invalid("ws://:80/"),
		Invalid("ws:///"),
		Invalid("ws://[::1/"),
		Invalid("ws://[::1]x/"),
		Invalid("ws://a host/"),
		Invalid("http://host/"),
		Invalid(""),
	};
	for (const tAddressCase& test : cases)
	{
		SCOPED_TRACE(test.m_pUrl);
		tListingAddress address;
		ASSERT_EQ(tListingAddress::Parse(test.m_pUrl, address), test.m_bValid);
		if (!test.m_bValid)
			continue;
		EXPECT_EQ(address.m_Host, test.m_pHost);
		EXPECT_EQ(address.m_usPort, test.m_usPort);
		EXPECT_EQ(address.m_Path, test.m_pPath);
		EXPECT_EQ(address.m_bCredentials, test.m_pUser != nullptr);
		if (test.m_pUser)
		{
			EXPECT_EQ(address.m_User, test.m_pUser);
			EXPECT_EQ(address.m_Password, test.m_pPassword);
		}
	}
}

} // namespace
