/*
 * Checks the bytes of server element bodies built in a CElementWorld. A sync body is a motion
 * block followed by a tail that depends on the type, and a create body carries base fields, the
 * model and the motion block, with a create tail cut from the sync tail. Each test writes or reads
 * through WriteBody and ReadBody with the create flag chosen, then compares bytes or state.
 * Several tests cut bodies short to check that a failed read leaves the element as it was. The
 * last test sends a two-record sync packet through the manager to check that a bad record does not
 * stop the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Elements/ElementTestSupport.h"

using namespace Vantor3D;
using namespace ElementTest;

namespace
{

struct tBodyCase
{
	const char* m_pName;
	int32_t m_iType;
	// Empty for elements that add nothing after the motion block.
	Bytes m_SyncTail;
};

// Ped and player share the human tail; in HumanSyncTail(77, 2), 77 is read as the vehicle id and 2
// as the seat, as SyncFieldsLandWhereTheyBelong shows.
std::vector<tBodyCase> BodyCases()
{
	return {
		{"entity", ELEMENT_ELEMENT, {}},
		{"ped", ELEMENT_PED, HumanSyncTail(77, 2)},
		{"player", ELEMENT_PLAYER, HumanSyncTail(77, 2)},
		{"vehicle", ELEMENT_VEHICLE, VehicleSyncTail()},
		{"dummy", ELEMENT_DUMMY, {}},
		{"object", ELEMENT_OBJECT, {}},
	};
}

// The create tail that goes with a sync tail: a ped's drops the float at 22 (sent as 0)
// and everything from 32; a vehicle's drops the 16 bytes at 36.
Bytes CreateTailOf(int32_t type, const Bytes& syncTail)
{
	// An element without a sync tail has no create tail either.
	if (syncTail.empty())
		return {};
	if (type == ELEMENT_VEHICLE)
	{
		// The vehicle keeps bytes 0 to 35 and then everything from 52 on, so its create tail is
		// always 16 bytes shorter than its sync tail.
		Bytes tail(syncTail.begin(), syncTail.begin() + 36);
		tail.insert(tail.end(), syncTail.begin() + 52, syncTail.end());
		return tail;
	}
	// The ped keeps only its first 32 bytes, and bytes 22 to 25 are zeroed because the create body
	// sends that float as 0.
	Bytes tail(syncTail.begin(), syncTail.begin() + 32);
	std::fill(tail.begin() + 22, tail.begin() + 26, 0);
	return tail;
}

// What a read can change of an element: its sync body covers all of its state but the model.
std::pair<Bytes, std::string> StateOf(CServerEntity* pElement)
{
	// Comparing the pair exposes any change a failed read could make, whether to sync state or to
	// the model.
	return {WriteBody(pElement, false), pElement->GetModel()};
}

Bytes BaseCreateBody()
{
	// These are the fields a default element writes before its model, so the tests can put a
	// hand-made model field right after them.
	return CExpected(0).I32(-1).I32(-1).I32(0).Str("").U16(0).Body();
}

class ElementBodyTest : public ::testing::Test
{
protected:
	CElementWorld m_World;
};

TEST_F(ElementBodyTest, SyncBodyIsTheMotionBlockThenTheTailAndReadsBackByteForByte)
{
	for (const tBodyCase& test : BodyCases())
	{
		SCOPED_TRACE(test.m_pName);
		Bytes body = Concat(MotionBlock(1.0f), test.m_SyncTail);
		Strong<CServerEntity> pSource = m_World.New<CServerEntity>(test.m_iType);
		size_t uConsumed = 0;
		// The read must consume the whole body, and writing it back must give the same bytes.
		ASSERT_TRUE(ReadBody(pSource, false, body, &uConsumed));
		EXPECT_EQ(uConsumed, body.size());
		EXPECT_EQ(WriteBody(pSource, false), body);

		Strong<CServerEntity> pCopy = m_World.New<CServerEntity>(test.m_iType);
		// The copy is read from the source's written body, so this is a full write-read-write
		// round trip.
		ASSERT_TRUE(ReadBody(pCopy, false, WriteBody(pSource, false)));
		EXPECT_EQ(WriteBody(pCopy, false), body);
	}
}

TEST_F(ElementBodyTest, CreateBodyCarriesBaseModelMotionAndTailButNoVelocitiesForPedsAndVehicles)
{
	for (const tBodyCase& test : BodyCases())
	{
		SCOPED_TRACE(test.m_pName);
		Strong<CServerEntity> pSource = m_World.New<CServerEntity>(test.m_iType);
		ASSERT_TRUE(ReadBody(pSource, false, Concat(MotionBlock(1.0f), test.m_SyncTail)));
		pSource->SetModel("model_of_it");
		pSource->SetName("named");
		pSource->SetDimension(4);
		Bytes body = WriteBody(pSource, true);
		// Only the end is compared because the base fields, including name and dimension, come
		// first; the end is the model string, the motion block and the create tail.
		Bytes expectedEnd = Concat(CExpected(0).Str("model_of_it").Raw(MotionBlock(1.0f)).Body(),
			CreateTailOf(test.m_iType, test.m_SyncTail));
		ASSERT_GE(body.size(), expectedEnd.size());
		EXPECT_EQ(Bytes(body.end() - static_cast<long>(expectedEnd.size()), body.end()), expectedEnd);

		Strong<CServerEntity> pCopy = m_World.New<CServerEntity>(test.m_iType);
		size_t uConsumed = 0;
		ASSERT_TRUE(ReadBody(pCopy, true, body, &uConsumed));
		EXPECT_EQ(uConsumed, body.size());
		EXPECT_STREQ(pCopy->GetModel(), "model_of_it");
		EXPECT_STREQ(pCopy->GetName(), "named");
		EXPECT_EQ(pCopy->GetDimension(), 4);
		CVector3D position, rotation, velocity, rotationVelocity;
		pCopy->GetPosition(position);
		pCopy->GetRotation(rotation);
		pCopy->GetVelocity(velocity);
		pCopy->GetRotationVelocity(rotationVelocity);
		// Read from MotionBlock(1.0f), the position is (1, 2, 3) and the rotation is (7, 8, 9).
		// The velocities (4, 5, 6) and (10, 11, 12) survive only for types without a tail, because
		// peds and vehicles read them back as zero.
		EXPECT_EQ(position, CVector3D(1.0f, 2.0f, 3.0f));
		EXPECT_EQ(rotation, CVector3D(7.0f, 8.0f, 9.0f));
		bool bHasTail = !test.m_SyncTail.empty();
		EXPECT_EQ(velocity, bHasTail ? CVector3D() : CVector3D(4.0f, 5.0f, 6.0f));
		EXPECT_EQ(rotationVelocity, bHasTail ? CVector3D() : CVector3D(10.0f, 11.0f, 12.0f));
		Bytes createTail = CreateTailOf(test.m_iType, test.m_SyncTail);
		Bytes copied = WriteBody(pCopy, true);
		EXPECT_EQ(Bytes(copied.end() - static_cast<long>(createTail.size()), copied.end()), createTail);
	}
}

TEST_F(ElementBodyTest, SyncOnlyFieldsKeepTheirValuesWhenACreateBodyIsRead)
{
	Strong<CServerHuman> pPed = m_World.New<CServerHuman>(ELEMENT_PED);
	Strong<CServerVehicle> pVehicle = m_World.New<CServerVehicle>(ELEMENT_VEHICLE);
	ASSERT_TRUE(ReadBody(pPed, false, Concat(MotionBlock(1.0f), HumanSyncTail(-1, 0))));
	ASSERT_TRUE(ReadBody(pVehicle, false, Concat(MotionBlock(1.0f), VehicleSyncTail())));
	tHumanState human = pPed->GetHumanState();
	tVehicleState vehicle = pVehicle->GetState();

	Strong<CServerHuman> pOtherPed = m_World.New<CServerHuman>(ELEMENT_PED);
	Strong<CServerVehicle> pOtherVehicle = m_World.New<CServerVehicle>(ELEMENT_VEHICLE);
	// The create bodies come from fresh elements, so any field they carry overwrites the synced
	// state, while the fields the create tail drops keep their synced values.
	ASSERT_TRUE(ReadBody(pPed, true, WriteBody(pOtherPed, true)));
	ASSERT_TRUE(ReadBody(pVehicle, true, WriteBody(pOtherVehicle, true)));
	EXPECT_EQ(pPed->GetHumanState().m_fFloat, human.m_fFloat);
	EXPECT_EQ(pPed->GetHumanState().m_rgBlock, human.m_rgBlock);
	EXPECT_EQ(pPed->GetHumanState().m_uWord4, human.m_uWord4);
	// m_usWord1 travels in the create tail and takes the fresh ped's 0.
	EXPECT_EQ(pPed->GetHumanState().m_usWord1, 0);
	EXPECT_EQ(pVehicle->GetState().m_rgMotionExtra, vehicle.m_rgMotionExtra);
	// Fuel is overwritten with the fresh vehicle's 50, while the synced body had set it to 33.
	EXPECT_EQ(pVehicle->GetState().m_fFuel, 50.0f);
}

TEST_F(ElementBodyTest, SyncFieldsLandWhereTheyBelong)
{
	Strong<CServerHuman> pPed = m_World.New<CServerHuman>(ELEMENT_PED);
	// The last two arguments are the health, 150, and the animation state, 0xABCDEF21.
	Bytes tail = HumanSyncTail(77, -3, 150.0f, 0xABCDEF21);
	ASSERT_TRUE(ReadBody(pPed, false, Concat(MotionBlock(1.0f), tail)));
	CVector3D velocity;
	pPed->GetVelocity(velocity);
	EXPECT_EQ(velocity, CVector3D(4.0f, 5.0f, 6.0f));
	EXPECT_EQ(pPed->GetHealth(), 150.0f);
	EXPECT_EQ(pPed->GetVehicleId(), 77);
	EXPECT_EQ(pPed->GetSeat(), -3);
	// Only the low byte of the animation state is kept, and only it goes back out.
	EXPECT_EQ(pPed->GetAnimationState(), 0x21);
	Bytes written = WriteBody(pPed, false);
	// Bytes 65 to 68 of the written body hold that state: 0x21 followed by three zero bytes.
	EXPECT_EQ(Bytes(written.begin() + 48 + 17, written.begin() + 48 + 21), Bytes({0x21, 0, 0, 0}));

	Strong<CServerVehicle> pVehicle = m_World.New<CServerVehicle>(ELEMENT_VEHICLE);
	ASSERT_TRUE(ReadBody(pVehicle, false, Concat(MotionBlock(1.0f), VehicleSyncTail())));
	EXPECT_EQ(pVehicle->GetHealth(), 640.0f);
	EXPECT_EQ(pVehicle->GetEngineHealth(), 480.0f);
	EXPECT_EQ(pVehicle->GetFuel(), 33.0f);
	EXPECT_TRUE(pVehicle->GetEngine());
	EXPECT_TRUE(pVehicle->GetSiren());
	EXPECT_TRUE(pVehicle->GetLights());
	EXPECT_EQ(pVehicle->GetGear(), 4);
	EXPECT_EQ(pVehicle->GetEngineRPM(), 2500.0f);
	EXPECT_EQ(pVehicle->GetSpeedLimit(), 80.0f);
	EXPECT_EQ(pVehicle->GetWheelAngle(), -0.3f);
	EXPECT_EQ(pVehicle->GetState().m_Orientation[8], 8.5f);
}

TEST_F(ElementBodyTest, TruncatedBodiesAreRefusedAndLeaveTheElementAsItWas)
{
	for (const tBodyCase& test : BodyCases())
	{
		for (bool bCreate : {false, true})
		{
			Strong<CServerEntity> pSource = m_World.New<CServerEntity>(test.m_iType);
			ASSERT_TRUE(ReadBody(pSource, false, Concat(MotionBlock(1.0f), test.m_SyncTail)));
			pSource->SetModel("source");
			Bytes body = WriteBody(pSource, bCreate);

			Strong<CServerEntity> pTarget = m_World.New<CServerEntity>(test.m_iType);
			pTarget->SetModel("target");
			// The target starts from MotionBlock(100.0f) with its own model, so a partial read of
			// the source body would show up as a change.
			ASSERT_TRUE(ReadBody(pTarget, false, Concat(MotionBlock(100.0f), test.m_SyncTail)));
			auto before = StateOf(pTarget);
			// The cut points are the empty body, one byte, half, five bytes short and one byte
			// short; each must fail without a trace in StateOf.
			for (size_t uCut : {size_t(0), size_t(1), body.size() / 2, body.size() - 5, body.size() - 1})
			{
				SCOPED_TRACE(std::string(test.m_pName) + (bCreate ? " create cut at " : " sync cut at ") + std::to_string(uCut));
				EXPECT_FALSE(ReadBody(pTarget, bCreate, Bytes(body.begin(), body.begin() + static_cast<long>(uCut))));
				EXPECT_EQ(StateOf(pTarget), before);
			}
		}
	}
}

TEST_F(ElementBodyTest, ModelLengthBeyondTheBodyIsRefusedAndALongModelIsCut)
{
	Strong<CServerVehicle> pVehicle = m_World.New<CServerVehicle>(ELEMENT_VEHICLE);
	pVehicle->SetModel("kept");
	Bytes rest = Concat(MotionBlock(1.0f), Bytes(CServerVehicle::CREATE_TAIL_SIZE, 0));
	// The four bytes in the model's place give a length far beyond the remaining body, so the read
	// fails and the model stays "kept".
	Bytes hostile = Concat(BaseCreateBody(), Concat(CExpected(0).U8(0xFF).U8(0xFF).U8(0xFF).U8(0x7F).Body(), rest));
	EXPECT_FALSE(ReadBody(pVehicle, true, hostile));
	EXPECT_STREQ(pVehicle->GetModel(), "kept");

	std::string longModel(100, 'm');
	Bytes body = Concat(BaseCreateBody(), Concat(CExpected(0).Str(longModel.c_str()).Body(), rest));
	EXPECT_TRUE(ReadBody(pVehicle, true, body));
	// A 100-character model is accepted but stored as its first 63 characters.
	EXPECT_EQ(std::string(pVehicle->GetModel()), longModel.substr(0, 63));
}

TEST_F(ElementBodyTest, AShortRecordInAClientsSyncPacketLeavesItsPedAloneAndTheNextRecordApplies)
{
	CTorvaneClient* pClient = m_World.AddClient(0);
	CServerHuman* pPed = m_World.Spawn<CServerHuman>(ELEMENT_PED);
	CServerVehicle* pVehicle = m_World.Spawn<CServerVehicle>(ELEMENT_VEHICLE);
	auto before = StateOf(pPed);
	Bytes vehicleBody = Concat(MotionBlock(1.0f), VehicleSyncTail());
	// The record count is 2, and each record has a U16 length that covers its 8 bytes of type and
	// id plus its data. The ped's record has only 20 bytes of 0xEE, while the vehicle's record
	// carries a full sync body.
	Bytes packet = CExpected(0)
		.U16(2)
		.U16(8 + 20).I32(ELEMENT_PED).I32(pPed->GetId()).Raw(Bytes(20, 0xEE))
		.U16(static_cast<uint16_t>(8 + vehicleBody.size())).I32(ELEMENT_VEHICLE).I32(pVehicle->GetId()).Raw(vehicleBody)
		.Body();
	Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(packet.data(), packet.size(), CMemoryStream::MODE_READ));
	m_World.m_Manager.ProcessSyncPacket(pClient, pStream);
	// The short record leaves the ped untouched, while the vehicle record after it is applied byte
	// for byte.
	EXPECT_EQ(StateOf(pPed), before);
	EXPECT_EQ(WriteBody(pVehicle, false), vehicleBody);
}

} // namespace
