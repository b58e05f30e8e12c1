#include <gtest/gtest.h>

#include <string>

#include "Engine/VantorHash.h"

using namespace Vantor3D;

namespace
{

std::string Hash(const char* password, const char* setting)
{
	char output[BCrypt::OUTPUT_SIZE];
	BCrypt::bcrypt(password, setting, output);
	return output;
}

// Reference results from an independent bcrypt implementation.
TEST(BCryptTest, MatchesReferenceHashes)
{
	struct
	{
		const char* m_szPassword;
		const char* m_szSetting;
		const char* m_szExpected;
	} cases[] = {
		{"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
		{"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
		// Past 72 bytes the key is not read.
		{"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored",
			"$2a$05$CCCCCCCCCCCCCCCCCCCCC.", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.n2VnrmAaokJwiDSekcCjbZxRIyVngRy"},
		// High-bit bytes hash as plain unsigned bytes, without any legacy-bug adjustment.
		{"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
		// Without the minor letter the NUL is not part of the key, and the result is one character shorter.
		{"abc", "$2$05$CCCCCCCCCCCCCCCCCCCCC.", "$2$05$CCCCCCCCCCCCCCCCCCCCC./N9VzPL1A6H8IWDNBlsxsyhL7PbpEui"},
		{"ab", "$2$04$abcdefghijklmnopqrstuu", "$2$04$abcdefghijklmnopqrstuuM7VGf5m9F/mCbwd9338qP/WEb3LjMbu"},
		{"", "$2$05$CCCCCCCCCCCCCCCCCCCCC.", "$2$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
		// Only the first 29 characters of the setting count: a full hash is a valid setting.
		{"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
			"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(Hash(c.m_szPassword, c.m_szSetting), c.m_szExpected) << c.m_szSetting;

	EXPECT_EQ(Hash(nullptr, "$2a$05$CCCCCCCCCCCCCCCCCCCCC."), Hash("", "$2a$05$CCCCCCCCCCCCCCCCCCCCC."));
}

TEST(BCryptTest, MalformedSettingsGiveColonAndNeverVerify)
{
	const std::string salt = "CCCCCCCCCCCCCCCCCCCCC.";
	const std::string tail = "E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
	const std::string settings[] = {
		"",
		"2a$05$" + salt,
		"$3a$05$" + salt,         // version above 2
		"$xa$05$" + salt,         // version not a digit
		"$2b$05$" + salt,         // minor other than a
		"$2a05$" + salt,
		"$2a$5$" + salt,
		"$2a$03$" + salt,         // cost below 4
		"$2a$32$" + salt,         // cost above 31
		"$2a$0x$" + salt,
		"$2a$05" + salt,
		"$2a$05$" + salt.substr(0, 21),
		"$2a$05$CCCCCCCCCC!CCCCCCCCCC.",
	};
	for (const std::string& setting : settings)
	{
		EXPECT_EQ(Hash("U*U", setting.c_str()), ":") << setting;
		EXPECT_FALSE(VerifyPassword("U*U", ("b" + setting + tail).c_str())) << setting;
	}
	EXPECT_EQ(Hash("U*U", nullptr), ":");
}

TEST(BCryptTest, VerifyRejectsRecordsThatAreNotExactlyTheHash)
{
	const std::string hash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
	EXPECT_TRUE(VerifyPassword("U*U", ("b" + hash).c_str()));

	EXPECT_FALSE(VerifyPassword("U*U", hash.c_str()));
	EXPECT_FALSE(VerifyPassword("U*U", ("x" + hash).c_str()));
	EXPECT_FALSE(VerifyPassword("U*U", ("b" + hash.substr(0, hash.size() - 1)).c_str()));
	EXPECT_FALSE(VerifyPassword("U*U", ("b" + hash + "A").c_str()));
	EXPECT_FALSE(VerifyPassword("U*U", ("b" + hash.substr(0, hash.size() - 1) + "X").c_str()));
	EXPECT_FALSE(VerifyPassword("U*V", ("b" + hash).c_str()));
	EXPECT_FALSE(VerifyPassword("U*U", nullptr));
	EXPECT_FALSE(VerifyPassword("U*U", ""));

	// A record made without the minor letter verifies too.
	EXPECT_TRUE(VerifyPassword("abc", "b$2$05$CCCCCCCCCCCCCCCCCCCCC./N9VzPL1A6H8IWDNBlsxsyhL7PbpEui"));
}

TEST(BCryptTest, GeneratedSaltsAreFreshCost10Settings)
{
	std::string first;
	std::string second;
	ASSERT_TRUE(BCrypt::GenerateSalt(first));
	ASSERT_TRUE(BCrypt::GenerateSalt(second));
	EXPECT_EQ(first.size(), 29u);
	EXPECT_EQ(first.compare(0, 7, "$2a$10$"), 0) << first;
	EXPECT_NE(first, second);
	EXPECT_EQ(Hash("x", first.c_str()).size(), 60u);

	std::string setting;
	EXPECT_FALSE(BCrypt::GenerateSalt(setting, 3));
	EXPECT_FALSE(BCrypt::GenerateSalt(setting, 32));
}

TEST(BCryptTest, StoredCost10RecordVerifiesOnlyTheSamePassword)
{
	std::string record;
	ASSERT_TRUE(BCrypt::HashPassword("hunter2", record));
	EXPECT_EQ(record.size(), 61u);
	EXPECT_EQ(record.compare(0, 8, "b$2a$10$"), 0) << record;
	EXPECT_TRUE(VerifyPassword("hunter2", record.c_str()));
	EXPECT_FALSE(VerifyPassword("hunter3", record.c_str()));
}

TEST(BCryptTest, SamePasswordGetsDifferentRecordsThatBothVerify)
{
	std::string first;
	std::string second;
	ASSERT_TRUE(BCrypt::HashPassword("secret", first, 4));
	ASSERT_TRUE(BCrypt::HashPassword("secret", second, 4));
	EXPECT_NE(first, second);
	EXPECT_TRUE(VerifyPassword("secret", first.c_str()));
	EXPECT_TRUE(VerifyPassword("secret", second.c_str()));
	EXPECT_FALSE(VerifyPassword("Secret", first.c_str()));
	EXPECT_FALSE(VerifyPassword("", first.c_str()));
}

// An 8-bit key length would make every 255-byte password an empty key, so
// passwords sharing only their first byte would match each other.
TEST(BCryptTest, LongPasswordsKeepTheirWholeKey)
{
	const std::string first(255, 'a');
	const std::string second = "a" + std::string(254, 'b');
	std::string record;
	ASSERT_TRUE(BCrypt::HashPassword(first.c_str(), record, 4));
	EXPECT_TRUE(VerifyPassword(first.c_str(), record.c_str()));
	EXPECT_FALSE(VerifyPassword(second.c_str(), record.c_str()));
	EXPECT_FALSE(VerifyPassword("a", record.c_str()));
	EXPECT_FALSE(VerifyPassword("", record.c_str()));

	// Far beyond any length the hashing library accepts, still survived and consistent.
	const std::string huge(5000, 'z');
	ASSERT_TRUE(BCrypt::HashPassword(huge.c_str(), record, 4));
	EXPECT_TRUE(VerifyPassword(huge.c_str(), record.c_str()));
}

} // namespace
