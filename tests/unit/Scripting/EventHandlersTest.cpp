/*
 * Exercises the event handler registry through the script functions it registers on a scripting
 * hub, mostly calling them as one of two fake resources and recording which handler functions run.
 * Call invokes one such global as a given resource. Handler makes a function that runs an optional
 * action and records its name and arguments in a shared journal. Other tests trigger event types
 * directly, with objects as sources for bound handlers. The last group changes the handler list
 * from inside running handlers: removal, addition, nested triggers of one type, and bindings
 * dropped mid-trigger.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NativeCallHelpers.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;
using namespace Vantor3D::EventHandlers;
using namespace ScriptingTest;

namespace
{

using tJournal = CRecordingFunction::tJournal;
using tNames = std::vector<std::string>;

class EventHandlersTest : public testing::Test
{
protected:
	EventHandlersTest() : m_Hub(nullptr), m_Events(&m_Hub) { m_Events.RegisterFunctions(); }

	template<class... T>
	tNativeResult Call(CResource* pResource, const char* name, T... values)
	{
		return CallGlobal(&m_Hub, pResource, name, values...);
	}

	// The returned strong reference may be the only one besides the handler list, so passing it
	// straight to addEventHandler leaves the list as sole owner.
	Strong<CRecordingFunction> Handler(const char* name, std::function<void(const CArguments&)> action = {})
	{
		return CRecordingFunction::New(&m_Hub, name, &m_Journal, std::move(action));
	}

	// An engine event whose first argument is the object bound handlers are matched with.
	CEventType* CreateBindable(const char* name)
	{
		// The arguments give one fixed argument and no prevent-default; argument 0 then becomes
		// the source that bound handlers are matched against.
		CEventType* pType = m_Events.CreateEventType(name, "", 1, false);
		pType->SetSourceArgument(0);
		return pType;
	}

	static Strong<CBaseObject> NewObject() { return Strong<CBaseObject>::Adopt(new CBaseObject()); }

	// m_Events is built on the hub, and members are built in declaration order, so m_Hub must stay
	// declared first.
	CScripting m_Hub;
	CEventHandlers m_Events;
	tFakeResources m_Resources;
	tJournal m_Journal;
};

TEST_F(EventHandlersTest, AddEventIgnoresCaseAndCreatesOneCancellableUnbindableType)
{
	EXPECT_TRUE(Call(m_Resources.A(), "addEvent", "OnScriptThing").IsTrue());
	// A second addEvent in another case from another resource still succeeds but creates nothing,
	// and its count of 4 is ignored.
	EXPECT_TRUE(Call(m_Resources.B(), "addEvent", "ONSCRIPTTHING", 4).IsTrue());
	EXPECT_TRUE(Call(m_Resources.A(), "addEvent", "OnCounted", 3).IsTrue());

	// Two types, because the case-folded duplicate reused the first.
	EXPECT_EQ(m_Events.GetEventTypeCount(), 2u);
	CEventType* pType = m_Events.GetEventType("onscriptthing");
	ASSERT_NE(pType, nullptr);
	EXPECT_STREQ(pType->GetName(), "OnScriptThing");
	EXPECT_STREQ(pType->GetDescription(), "");
	// -1 is the argument count when addEvent gives none.
	EXPECT_EQ(pType->GetArgumentCount(), -1);
	// Types added from scripts can prevent their default but cannot be bound to objects.
	EXPECT_TRUE(pType->CanPreventDefault());
	EXPECT_FALSE(pType->IsBindable());
	EXPECT_EQ(m_Events.GetEventType("OnCounted")->GetArgumentCount(), 3);
	// CreateEventType gives nullptr for a name already taken, whatever its case.
	EXPECT_EQ(m_Events.CreateEventType("oncounted", "again", 0, false), nullptr);
}

TEST_F(EventHandlersTest, HandlerAddedTwiceRunsTwiceAndRemoveTakesOnlyTheCallersHandlers)
{
	Call(m_Resources.A(), "addEvent", "OnThing");
	Strong<CRecordingFunction> pMine = Handler("mine");
	Strong<CRecordingFunction> pTheirs = Handler("theirs");
	// The same function added twice by one resource is kept twice, so it runs twice.
	EXPECT_TRUE(Call(m_Resources.A(), "addEventHandler", "OnThing", pMine.GetPointer()).IsTrue());
	EXPECT_TRUE(Call(m_Resources.A(), "addEventHandler", "onthing", pMine.GetPointer()).IsTrue());
	EXPECT_TRUE(Call(m_Resources.B(), "addEventHandler", "OnThing", pTheirs.GetPointer()).IsTrue());

	Call(m_Resources.A(), "triggerEvent", "OnThing");
	EXPECT_EQ(Names(m_Journal), (tNames{"mine", "mine", "theirs"}));

	// removeEventHandler without a function drops every handler of the calling resource on that
	// event, both of A's here. A second call finds none and answers false, as does an unknown
	// event.
	EXPECT_TRUE(Call(m_Resources.A(), "removeEventHandler", "OnThing").IsTrue());
	EXPECT_TRUE(Call(m_Resources.A(), "removeEventHandler", "OnThing").IsFalse());
	EXPECT_TRUE(Call(m_Resources.A(), "removeEventHandler", "OnUnknown").IsFalse());
	m_Journal.clear();
	Call(m_Resources.A(), "triggerEvent", "OnThing");
	EXPECT_EQ(Names(m_Journal), (tNames{"theirs"}));
}

TEST_F(EventHandlersTest, TriggerEventPassesEventObjectThenArgumentsAndReportsPreventDefault)
{
	Call(m_Resources.A(), "addEvent", "OnThing");
	ReflectedClass* pCancellable = m_Hub.m_Global.GetClass("CancellableEvent");
	ASSERT_NE(pCancellable, nullptr);
	bool bPrevent = false;
	Strong<CRecordingFunction> pHandler = Handler("handler", [&](const CArguments& arguments)
		{
			CArguments none;
			if (bPrevent)
			{
				CBaseObject* pEvent = arguments.GetAt(0)->ToObject();
				EXPECT_TRUE(CallReflected(&m_Hub, nullptr, pCancellable->GetFunction("preventDefault"), none, pEvent).m_bSucceeded);
			}
		});
	Call(m_Resources.A(), "addEventHandler", "OnThing", pHandler.GetPointer());

	// The nullptr source is not passed on: the handler gets the event object followed by 1 and 2,
	// three arguments in all. triggerEvent answers false because nothing prevented the default.
	tNativeResult result = Call(m_Resources.A(), "triggerEvent", "OnThing", nullptr, 1, 2);
	EXPECT_TRUE(result.IsFalse());
	ASSERT_EQ(m_Journal.size(), 1u);
	const auto& arguments = m_Journal[0].m_Arguments;
	ASSERT_EQ(arguments.size(), 3u);
	CBaseObject* pEvent = arguments[0]->ToObject();
	ASSERT_NE(pEvent, nullptr);
	// Events added through addEvent can prevent their default, so their handlers get a
	// CancellableEvent.
	EXPECT_EQ(pEvent->GetReflectedClass(), pCancellable);
	EXPECT_EQ(arguments[1]->GetType(), ARGUMENT_INTEGER);
	EXPECT_EQ(static_cast<CArgumentInteger*>(arguments[1].GetPointer())->GetValue(), 1);
	EXPECT_EQ(static_cast<CArgumentInteger*>(arguments[2].GetPointer())->GetValue(), 2);

	// The event object stays readable after the trigger through its script class.
	CArguments none;
	ReflectedProperty* pName = pCancellable->GetProperty("name");
	ASSERT_NE(pName, nullptr);
	EXPECT_TRUE(pName->IsReadOnly());
	CNativeState state(&m_Hub, nullptr, &none);
	state.SetThis(pEvent);
	// The getter is called with the event as this and no arguments, and returns the event's name.
	ASSERT_TRUE(pName->m_Getter.Call(&state, 0, pName->m_pUserData));
	EXPECT_STREQ(state.m_RVal.GetReturnArgument()->ToString(), "OnThing");
	EXPECT_TRUE(CallReflected(&m_Hub, nullptr, pCancellable->GetFunction("isDefaultPrevented"), none, pEvent).IsFalse());

	bPrevent = true;
	// Now that the handler calls preventDefault, triggerEvent answers true and the new event
	// object reports it.
	EXPECT_TRUE(Call(m_Resources.A(), "triggerEvent", "OnThing").IsTrue());
	CBaseObject* pSecond = m_Journal.back().m_Arguments[0]->ToObject();
	EXPECT_TRUE(CallReflected(&m_Hub, nullptr, pCancellable->GetFunction("isDefaultPrevented"), none, pSecond).IsTrue());
}

TEST_F(EventHandlersTest, ScriptErrorsAndWarningsOfUnknownOrUnbindableEvents)
{
	Call(m_Resources.A(), "addEvent", "OnThing");
	Strong<CRecordingFunction> pHandler = Handler("handler");
	Strong<CBaseObject> pObject = NewObject();
	Call(m_Resources.A(), "addEventHandler", "OnThing", pHandler.GetPointer());

	struct tCase
	{
		const char* m_Label;
		tNativeResult m_Result;
		const char* m_Error;
	};
	// The capture opens before the calls, since they run inside the array's initialiser.
	CLogCapture log;
	// Each of these fails as a script error with the given message. Argument positions count from
	// 1 with the event name first, so 2 is the object or source slot.
	const tCase cases[] = {
		{"bind unknown", Call(m_Resources.A(), "bindEventHandler", "OnNope", pObject.GetPointer(), pHandler.GetPointer()),
			"Event 'OnNope' doesn't exist"},
		{"bind unbindable", Call(m_Resources.A(), "bindEventHandler", "OnThing", pObject.GetPointer(), pHandler.GetPointer()),
			"Event 'OnThing' is not bindable"},
		{"bind to a number", Call(m_Resources.A(), "bindEventHandler", "OnThing", 5, pHandler.GetPointer()),
			"Expected Instance for argument 2"},
		{"trigger unknown", Call(m_Resources.A(), "triggerEvent", "OnNope"), "Event 'OnNope' doesn't exist"},
		{"trigger with a number as source", Call(m_Resources.A(), "triggerEvent", "OnThing", 5, 1),
			"Expected Instance for argument 2"},
		{"add without a function", Call(m_Resources.A(), "addEventHandler", "OnThing", "text"),
			"Expected Function for argument 2"},
	};
	for (const tCase& c : cases)
	{
		EXPECT_FALSE(c.m_Result.m_bSucceeded) << c.m_Label;
		EXPECT_EQ(c.m_Result.m_Error, c.m_Error) << c.m_Label;
	}
	// None of the failed calls ran the handler.
	EXPECT_TRUE(m_Journal.empty());

	// An unknown event in addEventHandler is not a script error: the call succeeds with false and
	// only logs a warning.
	EXPECT_TRUE(Call(m_Resources.A(), "addEventHandler", "OnNope", pHandler.GetPointer()).IsFalse());
	EXPECT_EQ(log.m_Lines, (tNames{"AddEventHandler: Event 'OnNope' doesn't exist"}));
}

TEST_F(EventHandlersTest, BoundHandlersRunOnlyForTheirObject)
{
	CEventType* pType = CreateBindable("OnVehicleHonk");
	Strong<CBaseObject> pFirst = NewObject();
	Strong<CBaseObject> pSecond = NewObject();
	Strong<CRecordingFunction> pAny = Handler("any");
	Strong<CRecordingFunction> pOnFirst = Handler("first");
	Strong<CRecordingFunction> pOnSecond = Handler("second");
	Call(m_Resources.A(), "addEventHandler", "OnVehicleHonk", pAny.GetPointer());
	EXPECT_TRUE(Call(m_Resources.A(), "bindEventHandler", "OnVehicleHonk", pFirst.GetPointer(), pOnFirst.GetPointer()).IsTrue());
	EXPECT_TRUE(Call(m_Resources.A(), "bindEventHandler", "OnVehicleHonk", pSecond.GetPointer(), pOnSecond.GetPointer()).IsTrue());

	CArguments withFirst;
	withFirst.AddObject(pFirst);
	// The unbound handler runs for any source; of the bound ones, only the binding to pFirst
	// matches.
	EXPECT_TRUE(pType->Trigger(withFirst));
	EXPECT_EQ(Names(m_Journal), (tNames{"any", "first"}));

	m_Journal.clear();
	CArguments withNull;
	withNull.AddNull();
	// A null source matches no binding.
	pType->Trigger(withNull);
	EXPECT_EQ(Names(m_Journal), (tNames{"any"}));

	// Only the caller's bindings to that object go.
	EXPECT_TRUE(Call(m_Resources.B(), "unbindEventHandler", "OnVehicleHonk", pFirst.GetPointer()).IsFalse());
	EXPECT_TRUE(Call(m_Resources.A(), "unbindEventHandler", "OnVehicleHonk", pFirst.GetPointer()).IsTrue());
	EXPECT_TRUE(Call(m_Resources.A(), "unbindEventHandler", "OnVehicleHonk", pFirst.GetPointer()).IsFalse());
	m_Journal.clear();
	pType->Trigger(withFirst);
	EXPECT_EQ(Names(m_Journal), (tNames{"any"}));
	// Left are the unbound handler and the binding to pSecond.
	EXPECT_EQ(pType->GetHandlerCount(), 2u);
}

TEST_F(EventHandlersTest, NonObjectSourceIsReportedAndMatchesNoBinding)
{
	CEventType* pType = CreateBindable("OnVehicleHonk");
	Strong<CBaseObject> pObject = NewObject();
	Strong<CRecordingFunction> pAny = Handler("any");
	Strong<CRecordingFunction> pBound = Handler("bound");
	// Handlers added directly with no resource, the second bound to pObject.
	pType->AddHandler(new CScriptEventHandler(&m_Events, nullptr, pAny));
	pType->AddHandler(new CScriptEventHandler(&m_Events, nullptr, pBound, pObject));

	// g_bAsserts is cleared around the trigger and put back afterwards, and the failure count must
	// still rise by exactly one for the number given as source.
	bool bAsserts = g_bAsserts;
	g_bAsserts = false;
	uint32_t uFailures = VGetAssertFailureCount();
	CArguments withNumber;
	withNumber.AddNumber(7);
	// The trigger still succeeds and runs the unbound handler, but the bound one is skipped.
	EXPECT_TRUE(pType->Trigger(withNumber));
	g_bAsserts = bAsserts;
	EXPECT_EQ(VGetAssertFailureCount(), uFailures + 1);
	EXPECT_EQ(Names(m_Journal), (tNames{"any"}));
}

TEST_F(EventHandlersTest, MissingArgumentsAndUnexpectedPreventDefaultOnlyWarn)
{
	CEventType* pType = m_Events.CreateEventType("OnThree", "three things", 3, false);
	Strong<CRecordingFunction> pHandler = Handler("handler");
	pType->AddHandler(new CScriptEventHandler(&m_Events, nullptr, pHandler));
	CArguments two;
	two.AddNumber(1);
	two.AddNumber(2);

	CLogCapture log;
	// A missing argument only warns: the trigger runs the handler and answers true.
	EXPECT_TRUE(pType->Trigger(two));
	bool bPrevented = true;
	// Asking for the prevent result on a type registered without it warns and resets bPrevented to
	// false. The log order shows this warning comes before the argument-count one.
	EXPECT_TRUE(pType->Trigger(two, bPrevented));
	EXPECT_FALSE(bPrevented);
	EXPECT_EQ(log.m_Lines, (tNames{
		"TriggerWithEvent: Event 'OnThree' triggered with 2 arguments but requires 3 arguments",
		"Trigger: Event 'OnThree' used with 'preventDefault' but not registered that way",
		"TriggerWithEvent: Event 'OnThree' triggered with 2 arguments but requires 3 arguments",
	}));
	ASSERT_EQ(m_Journal.size(), 2u);
	// A plain trigger hands the handler an Event; a trigger asking about preventDefault hands it a
	// CancellableEvent, even though the type wasn't registered that way.
	EXPECT_EQ(m_Journal[0].m_Arguments[0]->ToObject()->GetReflectedClass(), m_Events.GetEventClass());
	EXPECT_EQ(m_Journal[1].m_Arguments[0]->ToObject()->GetReflectedClass(), m_Events.GetCancellableEventClass());
}

TEST_F(EventHandlersTest, ResourceTriggerAndRemovalSelectByResource)
{
	// Registered with prevent-default and any argument count.
	CEventType* pType = m_Events.CreateEventType("OnResourceThing", "", -1, true);
	CEventType* pOther = CreateBindable("OnOther");
	Strong<CBaseObject> pObject = NewObject();
	Strong<CRecordingFunction> pOfA = Handler("a");
	Strong<CRecordingFunction> pOfB = Handler("b");
	Call(m_Resources.A(), "addEventHandler", "OnResourceThing", pOfA.GetPointer());
	Call(m_Resources.B(), "addEventHandler", "OnResourceThing", pOfB.GetPointer());
	Call(m_Resources.A(), "bindEventHandler", "OnOther", pObject.GetPointer(), pOfA.GetPointer());
	Call(m_Resources.B(), "bindEventHandler", "OnOther", pObject.GetPointer(), pOfB.GetPointer());

	CArguments none;
	// Triggering for a resource runs only that resource's handlers, B's here.
	EXPECT_TRUE(pType->Trigger(m_Resources.B(), none));
	EXPECT_EQ(Names(m_Journal), (tNames{"b"}));

	// A loses one handler on each type, two in all; then the object loses B's remaining binding.
	EXPECT_EQ(m_Events.RemoveHandlers(m_Resources.A()), 2u);
	EXPECT_EQ(m_Events.RemoveHandlersForObject(pObject), 1u);
	EXPECT_EQ(pType->GetHandlerCount(), 1u);
	EXPECT_EQ(pOther->GetHandlerCount(), 0u);
	// Only B's handler is left, yet a null resource removes one, so null is not compared with the
	// handler's resource here.
	EXPECT_EQ(pType->RemoveHandlers(nullptr), 1u);
}

TEST_F(EventHandlersTest, HandlerBoundToAVanishedObjectNoLongerRuns)
{
	CEventType* pType = CreateBindable("OnVehicleHonk");
	Strong<CRecordingFunction> pAny = Handler("any");
	Strong<CRecordingFunction> pBound = Handler("bound");
	Strong<CBaseObject> pObject = NewObject();
	Call(m_Resources.A(), "addEventHandler", "OnVehicleHonk", pAny.GetPointer());
	Call(m_Resources.A(), "bindEventHandler", "OnVehicleHonk", pObject.GetPointer(), pBound.GetPointer());
	// Releasing the test's reference lets the object go; the binding must not keep it alive.
	pObject = nullptr;

	CArguments withNull;
	withNull.AddNull();
	// With the object gone, the binding matches nothing and is no longer in the list once the
	// trigger returns.
	pType->Trigger(withNull);
	EXPECT_EQ(Names(m_Journal), (tNames{"any"}));
	EXPECT_EQ(pType->GetHandlerCount(), 1u);
}

// ---- changes to the handler list while it is walked ----

TEST_F(EventHandlersTest, HandlerRemovedByAnEarlierOneDoesNotRunAndRunningOneSurvivesItsRemoval)
{
	Call(m_Resources.A(), "addEvent", "OnThing");
	// Only the handler list holds the functions: a deletion during the call would show.
	Call(m_Resources.A(), "addEventHandler", "OnThing",
		Handler("remover", [&](const CArguments&) { Call(m_Resources.A(), "removeEventHandler", "OnThing"); }).GetPointer());
	Call(m_Resources.A(), "addEventHandler", "OnThing", Handler("removed").GetPointer());
	Call(m_Resources.B(), "addEventHandler", "OnThing", Handler("other").GetPointer());

	// The remover runs first and takes both of A's handlers, itself included, so "removed" never
	// runs while B's "other" still does.
	Call(m_Resources.A(), "triggerEvent", "OnThing");
	EXPECT_EQ(Names(m_Journal), (tNames{"remover", "other"}));
	m_Journal.clear();
	Call(m_Resources.A(), "triggerEvent", "OnThing");
	// Only B's handler is left.
	EXPECT_EQ(Names(m_Journal), (tNames{"other"}));
}

TEST_F(EventHandlersTest, HandlerAddedDuringATriggerRunsFromTheNextOne)
{
	Call(m_Resources.A(), "addEvent", "OnThing");
	Strong<CRecordingFunction> pLate = Handler("late");
	bool bAdded = false;
	Call(m_Resources.A(), "addEventHandler", "OnThing", Handler("adder", [&](const CArguments&)
		{
			// The guard adds "late" only once; without it each later trigger would add another
			// copy, since duplicates are kept.
			if (!bAdded)
				bAdded = Call(m_Resources.A(), "addEventHandler", "OnThing", pLate.GetPointer()).IsTrue();
		}).GetPointer());

	Call(m_Resources.A(), "triggerEvent", "OnThing");
	// A handler added mid-trigger does not join the walk already under way.
	EXPECT_EQ(Names(m_Journal), (tNames{"adder"}));
	m_Journal.clear();
	Call(m_Resources.A(), "triggerEvent", "OnThing");
	EXPECT_EQ(Names(m_Journal), (tNames{"adder", "late"}));
}

TEST_F(EventHandlersTest, RemovalInsideANestedTriggerOfTheSameTypeWaitsForTheOutermost)
{
	Call(m_Resources.A(), "addEvent", "OnThing");
	int iDepth = 0;
	Call(m_Resources.A(), "addEventHandler", "OnThing", Handler("nester", [&](const CArguments&)
		{
			// Only the outer call nests, so the inner trigger does not recurse again.
			if (iDepth++ == 0)
				Call(m_Resources.A(), "triggerEvent", "OnThing");
		}).GetPointer());
	Call(m_Resources.B(), "addEventHandler", "OnThing", Handler("remover", [&](const CArguments&)
		{
			Call(m_Resources.A(), "removeEventHandler", "OnThing");
		}).GetPointer());
	Call(m_Resources.A(), "addEventHandler", "OnThing", Handler("removed").GetPointer());

	// The inner trigger runs nester, then remover, which removes both of A's handlers, nester
	// included, while the outer call is still inside nester. "removed" runs in neither trigger,
	// and the outer walk still reaches remover.
	Call(m_Resources.A(), "triggerEvent", "OnThing");
	// Journal entries are written when a call returns: the inner calls come first.
	EXPECT_EQ(Names(m_Journal), (tNames{"nester", "remover", "nester", "remover"}));
	m_Journal.clear();
	Call(m_Resources.A(), "triggerEvent", "OnThing");
	// Once the outermost trigger has ended, A's handlers are gone and only B's remover is left.
	EXPECT_EQ(Names(m_Journal), (tNames{"remover"}));
	EXPECT_EQ(m_Events.GetEventType("OnThing")->GetHandlerCount(), 1u);
}

TEST_F(EventHandlersTest, BindingsDroppedForAnObjectDuringItsTriggerDoNotRun)
{
	CEventType* pType = CreateBindable("OnVehicleHonk");
	Strong<CBaseObject> pObject = NewObject();
	// What the object manager does when a handler destroys the object.
	Call(m_Resources.A(), "bindEventHandler", "OnVehicleHonk", pObject.GetPointer(),
		Handler("destroyer", [&](const CArguments&) { m_Events.RemoveHandlersForObject(pObject); }).GetPointer());
	Call(m_Resources.B(), "bindEventHandler", "OnVehicleHonk", pObject.GetPointer(), Handler("later").GetPointer());

	CArguments withObject;
	withObject.AddObject(pObject);
	// The destroyer, bound first, drops every binding to the object. B's "later" binding is
	// therefore skipped in the same walk, and none are left afterwards.
	pType->Trigger(withObject);
	EXPECT_EQ(Names(m_Journal), (tNames{"destroyer"}));
	EXPECT_EQ(pType->GetHandlerCount(), 0u);
}

} // namespace
