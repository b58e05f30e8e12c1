-- A small game mode written as a script author would, against the generated globals.
local COLOUR = toColour(120, 200, 255)
local scores = {}

addEventHandler("OnPlayerJoined", function(_, client)
	scores[client.index] = (scores[client.index] or 0) + 1
	messageClient("Welcome, " .. client.name .. "!", client, COLOUR)
end)

addEventHandler("OnPedDeath", function(_, ped, killer)
	if killer and killer:isType(ELEMENT_PLAYER) and ped.id ~= INVALID_NETWORK_ID then
		message(killer.name .. " scored", COLOUR)
	end
end)

addCommandHandler("car", function(_, parameters, client)
	local vehicle = game.createVehicle(parameters, Vec3(0, 0, 3), 90)
	if vehicle then
		vehicle:setEngineState(true, true)
	end
	print(client and client.name, sdl.platform, platform.name, server.name)
end)

server.name = "Sample"
thread.create(function()
	thread.wait(1000)
	game.createObject("barrel", {1, 2, 3}, Vec3(0, 0, 90))
end)
