/*
 * Exercises CClientWorld by feeding it packet ids with hand-built bodies, then checking the
 * element table, each element's fields and the create and delete counters. It then checks CPath's
 * position, velocity and length along a three-point route. Record bodies are built with CBytes and
 * wrapped by RecordList, and PedRecord and PedSync share one layout from the position onward. The
 * first test takes elements through creation, sync, attribute changes and deletion. The second
 * shows that a body that fails to parse leaves the world as it was, and the third traces CPath
 * cases with worked distances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ClientBytes.h"
#include "ClientWorld.h"
#include "Path.h"

using namespace ClientTest;
using namespace QuorrelClient;
using namespace Vantor3D;

namespace
{

// A ped at (x, 0, 0), synced by `syncer`, in dimension 0, with health 100.
Bytes PedRecord(int32_t id, float x, int32_t syncer = -1)
{
	// Fields are written in the exact order the create parser reads them. The zero fills only pad
	// the record to its length, and the F32(100) after the position is the health that a sync
	// later replaces.
	return CBytes()
		.I32(ELEMENT_PED)
		.I32(id)
		.I32(syncer)
		.I32(-1)
		.I32(0)
		.Str("")
		.U16(0)
		.Str("")
		.Fill(48, 0)
		.Fill(PED_CREATE_TAIL_SIZE, 0)
		.Vec(x, 0, 0)
		.Fill(36, 0)
		.F32(100)
		.I32(-1)
		.Fill(36, 0);
}

// Same bytes as the tail of PedRecord from the position on, but with health 50, so the health a
// sync leaves behind tells it apart from the create.
Bytes PedSync(int32_t id, float x)
{
	return CBytes().I32(ELEMENT_PED).I32(id).Vec(x, 0, 0).Fill(36, 0).F32(50).I32(-1).Fill(36, 0);
}

TEST(ClientWorld, FollowsCreationSyncChangesAndDeletion)
{
	CClientWorld world;
	// Ped 1 takes syncer 0 and ped 2 keeps the default -1.
	ASSERT_TRUE(world.Apply(PACKET_CREATE_LIST, RecordList({PedRecord(1, 10, 0), PedRecord(2, 20)})));
	ASSERT_EQ(world.GetElements().size(), 2u);
	EXPECT_EQ(world.Find(1)->m_iSyncer, 0);
	EXPECT_EQ(world.Find(2)->m_Motion.m_vecPosition, CVector3D(20, 0, 0));

	// Sync for an element the client does not have changes nothing.
	ASSERT_TRUE(world.Apply(PACKET_SYNC, RecordList({PedSync(2, 25), PedSync(7, 1)})));
	EXPECT_EQ(world.Find(2)->m_Motion.m_vecPosition, CVector3D(25, 0, 0));
	EXPECT_EQ(GetPedHealth(world.Find(2)->m_Tail), 50.0f);
	// Only the synced element's counter moves: 1 for ped 2, 0 for ped 1.
	EXPECT_EQ(world.Find(2)->m_uSyncCount, 1u);
	EXPECT_EQ(world.Find(1)->m_uSyncCount, 0u);
	EXPECT_FALSE(world.Has(7));

	struct tStep
	{
		uint32_t m_uId;
		Bytes m_Body;
	};
	// Each body starts with a U16 count of entries. The syncer step sets element 1 to -1 and
	// element 2 to 3. The data steps give 1 the keys a=1 and b=2, then a nil for a removes it and
	// b becomes the string x, leaving one entry. Element 2 gets c=3, which the clear step drops.
	const tStep steps[] = {
		{PACKET_OBJECT_SYNCER, CBytes().U16(2).I32(1).I32(-1).I32(2).I32(3)},
		{PACKET_OBJECT_PARENT, CBytes().U16(1).I32(2).I32(1)},
		{PACKET_OBJECT_DIMENSION, CBytes().U16(1).I32(2).I32(4)},
		{PACKET_OBJECT_NAME, CBytes().U16(1).I32(2).Str("bob")},
		{PACKET_OBJECT_DATA, CBytes().U16(1).I32(1).U16(2).Str("a").U8(ARGUMENT_INTEGER).I32(1).Str("b").U8(ARGUMENT_INTEGER).I32(2)},
		{PACKET_OBJECT_DATA, CBytes().U16(1).I32(1).U16(2).Str("a").U8(ARGUMENT_NIL).Str("b").U8(ARGUMENT_STRING).Str("x")},
		{PACKET_OBJECT_DATA, CBytes().U16(1).I32(2).U16(1).Str("c").U8(ARGUMENT_INTEGER).I32(3)},
		{PACKET_OBJECT_CLEAR_DATA, CBytes().U16(1).I32(2)},
		// About an element the client does not have.
		{PACKET_OBJECT_NAME, CBytes().U16(1).I32(9).Str("ghost")},
	};
	// Streaming the packet id into the assertion names the step that failed.
	for (const tStep& step : steps)
		ASSERT_TRUE(world.Apply(step.m_uId, step.m_Body)) << step.m_uId;
	const tWorldElement& first = *world.Find(1);
	const tWorldElement& second = *world.Find(2);
	EXPECT_EQ(first.m_iSyncer, -1);
	EXPECT_EQ(second.m_iSyncer, 3);
	EXPECT_EQ(second.m_iParentId, 1);
	EXPECT_EQ(second.m_iDimension, 4);
	EXPECT_EQ(second.m_strName, "bob");
	ASSERT_EQ(first.m_Data.size(), 1u);
	EXPECT_EQ(first.FindData("a"), nullptr);
	ASSERT_NE(first.FindData("b"), nullptr);
	EXPECT_STREQ(first.FindData("b")->m_pValue->ToString(), "x");
	EXPECT_TRUE(second.m_Data.empty());
	EXPECT_FALSE(world.Has(9));

	// Id 8 is unknown, so only id 1 is removed and the delete counter rises by one; the create
	// counter still counts both peds from the first list.
	ASSERT_TRUE(world.Apply(PACKET_DELETE_LIST, CBytes().U16(2).I32(1).I32(8)));
	EXPECT_FALSE(world.Has(1));
	EXPECT_TRUE(world.Has(2));
	EXPECT_EQ(world.GetCreateCount(), 2u);
	EXPECT_EQ(world.GetDeleteCount(), 1u);
}

TEST(ClientWorld, ABodyThatDoesNotParseChangesNothing)
{
	CClientWorld world;
	ASSERT_TRUE(world.Apply(PACKET_CREATE_LIST, RecordList({PedRecord(1, 10)})));
	// The second record of each list is broken, so the first is not applied either.
	Bytes brokenPed = PedRecord(2, 0);
	// Dropping the last byte leaves this record one byte short of what the parser reads.
	brokenPed.pop_back();
	EXPECT_FALSE(world.Apply(PACKET_CREATE_LIST, RecordList({PedRecord(3, 0), brokenPed})));
	EXPECT_FALSE(world.Apply(PACKET_SYNC, RecordList({PedSync(1, 99), CBytes().I32(ELEMENT_PED).I32(1)})));
	// The count says two ids but only one follows.
	EXPECT_FALSE(world.Apply(PACKET_DELETE_LIST, CBytes().U16(2).I32(1)));
	// One trailing byte beyond the single entry makes this body fail too, so a body must be read
	// to its exact end.
	EXPECT_FALSE(world.Apply(PACKET_OBJECT_DIMENSION, CBytes().U16(1).I32(1).I32(4).U8(0)));
	EXPECT_EQ(world.GetElements().size(), 1u);
	EXPECT_EQ(world.Find(1)->m_Motion.m_vecPosition, CVector3D(10, 0, 0));
	EXPECT_EQ(world.Find(1)->m_iDimension, 0);
	// Packets the world does not follow leave it alone.
	EXPECT_TRUE(world.Apply(PACKET_CHAT, CBytes().U8(1)));
	// Apply returns true for such packets while IsWorldPacket reports them as not followed.
	EXPECT_FALSE(CClientWorld::IsWorldPacket(PACKET_CHAT));
}

TEST(ClientPath, WalksAtItsSpeedAndStopsOrLoops)
{
	// Both legs are 10 long, so the open route is 20. Looped, it gains a back leg of 10√2 from
	// (10,10,0) to the start, which the length checks at the end compare.
	const std::vector<CVector3D> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
	struct tCase
	{
		const char* m_pName;
		CPath m_Path;
		double m_dSeconds;
		CVector3D m_Position;
		CVector3D m_Velocity;
	};
	// At speed 5, 1 s covers 5 units of the first leg and 3 s covers 15, which is 5 into the
	// second; 60 s runs past the end, which holds with zero velocity. Looped at speed 10, 2 + √2/2
	// s is 20 + 5√2 units, the middle of the back leg heading to the start, and 2 + √2 + 1.5 s is
	// a full loop plus 15. Repeated points give a zero-length leg, so 2 units at speed 2 reach (1,
	// 0, 2).
	const tCase cases[] = {
		{"start", CPath(square, 5), 0, {0, 0, 0}, {0, 0, 0}},
		{"first leg", CPath(square, 5), 1, {5, 0, 0}, {5, 0, 0}},
		{"second leg", CPath(square, 5), 3, {10, 5, 0}, {0, 5, 0}},
		{"the end", CPath(square, 5), 60, {10, 10, 0}, {0, 0, 0}},
		{"looped back leg", CPath(square, 10, true), 2 + std::sqrt(2.0) / 2, {5, 5, 0}, {-10 / std::sqrt(2.0f), -10 / std::sqrt(2.0f), 0}},
		{"looped round again", CPath(square, 10, true), 2 + std::sqrt(2.0) + 1.5, {10, 5, 0}, {0, 10, 0}},
		{"one point", CPath({{3, 4, 5}}, 5, true), 9, {3, 4, 5}, {0, 0, 0}},
		{"no speed", CPath(square, 0), 9, {0, 0, 0}, {0, 0, 0}},
		{"no points", CPath({}, 5), 9, {0, 0, 0}, {0, 0, 0}},
		{"repeated points", CPath({{1, 0, 0}, {1, 0, 0}, {1, 0, 4}}, 2), 1, {1, 0, 2}, {0, 0, 2}},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pName);
		CVector3D position = test.m_Path.PositionAt(test.m_dSeconds);
		CVector3D velocity = test.m_Path.VelocityAt(test.m_dSeconds);
		// Positions and velocities are compared by distance within 1e-3, printing the actual
		// components on failure.
		EXPECT_NEAR((position - test.m_Position).Length(), 0.0f, 1e-3f) << position.x << " " << position.y << " " << position.z;
		EXPECT_NEAR((velocity - test.m_Velocity).Length(), 0.0f, 1e-3f) << velocity.x << " " << velocity.y << " " << velocity.z;
	}
	EXPECT_FLOAT_EQ(CPath(square, 1).GetLength(), 20.0f);
	EXPECT_NEAR(CPath(square, 1, true).GetLength(), 20.0f + 10 * std::sqrt(2.0f), 1e-4f);
}

} // namespace
