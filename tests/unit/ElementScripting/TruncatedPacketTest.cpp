// A body cut short inside its last field is refused whole: nothing acts on a value built
// from part of its bytes. Each case sends the complete body first (it takes effect), then
// the same body without its last byte (it must not).
#include "ElementScripting/ElementScriptFixture.h"

#include <functional>

namespace ElementScriptTest
{
namespace
{

class TruncatedPacket : public CElementScriptFixture
{
protected:
	int32_t Number(const std::string& expression)
	{
		int32_t iValue = -1;
		CArgument* pValue = Eval(expression);
		if (pValue)
			pValue->ToNumber(iValue);
		return iValue;
	}
};

TEST_F(TruncatedPacket, LastFieldCutShortRefusesTheWholePacket)
{
	AddClient(0, "Ada");
	AddClient(1, "Bo");
	ASSERT_TRUE(Run("ped = torvane.createPed('a', Vec3()) ped.syncer = getClient(0)"
					" car = torvane.createVehicle('car', Vec3(2, 0, 0))"
					" keys = 0 bindKey(65, 2, function() keys = keys + 1 end, true)"
					" hits = 0 addEventHandler('OnPedHit', function() hits = hits + 1 end)"
					" commands = 0 addEventHandler('OnPlayerCommand', function() commands = commands + 1 end)"));
	const int32_t iPed = Number("ped.id");
	const int32_t iCar = Number("car.id");
	ASSERT_GE(iPed, 0);
	ASSERT_GE(iCar, 0);

	struct tCase
	{
		const char* m_szName;
		uint32_t m_uId;
		Bytes m_Body;
		std::function<int32_t()> m_Effects;
	};
	auto Relays = [this](uint32_t id) { return [this, id] { return static_cast<int32_t>(SentTo(id, 1).size()); }; };
	const tCase cases[] = {
		// The repeat count is the last field: three of its four bytes used to count as read.
		{"key event", PACKET_KEY_EVENT, CExpected(0).U8(1).I32(30).I32(65).U16(0).I32(7).Body(), [this] { return Number("keys"); }},
		{"command", PACKET_COMMAND, CExpected(0).I32(2).Raw({'g', 'o'}).I32(3).Raw({'n', 'o', 'w'}).Body(),
			[this] { return Number("commands"); }},
		{"ped value", PACKET_PED_VALUE, CExpected(0).I32(iPed).I32(5).Body(), Relays(PACKET_PED_VALUE)},
		{"seat", PACKET_VEHICLE_SEAT_123, CExpected(0).I32(iPed).I32(iCar).U8(1).I32(2).I32(3).Body(),
			Relays(PACKET_VEHICLE_SEAT_123)},
		{"ped hit", PACKET_PED_HIT,
			CExpected(0).I32(iPed).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).F32(9).I32(1).F32(2).I32(3).Body(),
			[this] { return Number("hits"); }},
		{"ped text", PACKET_PED_TEXT, CExpected(0).I32(iPed).Str("hello").I32(1).I32(2).I32(3).Body(), Relays(PACKET_PED_TEXT)},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szName);
		const int32_t iBefore = c.m_Effects();
		Receive(0, c.m_uId, c.m_Body);
		const int32_t iComplete = c.m_Effects();
		EXPECT_EQ(iComplete, iBefore + 1);
		Receive(0, c.m_uId, Bytes(c.m_Body.begin(), c.m_Body.end() - 1));
		EXPECT_EQ(c.m_Effects(), iComplete);
	}
}

} // namespace
} // namespace ElementScriptTest
