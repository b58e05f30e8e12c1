-- Free roam: every player spawns when they join and again after dying, and can
-- create vehicles and move around with a few commands:
--   /car [model]     a vehicle beside you, facing your way (your previous one goes)
--   /tp <slot>       to another player
--   /pos             your position and heading
--   /world <number>  a world (dimension) of your own; 0 is the shared one
-- The client script greets the server with a network event on load and is answered
-- with one.

local PLAYER_MODEL = "player"
local DEFAULT_VEHICLE = "sedan"
local RESPAWN_DELAY_MS = 3000
local SPAWN_POINTS = {
	{ position = Vec3(0, 0, 3), heading = 0 },
	{ position = Vec3(12, 4, 3), heading = math.pi / 2 },
	{ position = Vec3(-8, 10, 3), heading = math.pi },
	{ position = Vec3(4, -14, 3), heading = -math.pi / 2 },
}

local COLOUR_INFO = toColour(120, 200, 255)
local COLOUR_ERROR = toColour(255, 80, 80)

-- The vehicle each client created last, by slot.
local vehicles = {}

local function spawn(client)
	local point = SPAWN_POINTS[math.random(#SPAWN_POINTS)]
	spawnPlayer(client, point.position, point.heading, PLAYER_MODEL)
end

local function removeVehicle(client)
	local vehicle = vehicles[client.index]
	vehicles[client.index] = nil
	if vehicle and vehicle.id ~= INVALID_NETWORK_ID then
		destroyElement(vehicle)
	end
end

local function requirePlayer(client)
	local player = client.player
	if not player then
		messageClient("You have not spawned yet.", client, COLOUR_ERROR)
	end
	return player
end

addEventHandler("OnPlayerJoined", function(event, client)
	spawn(client)
	messageClient("Free roam: /car [model], /tp <slot>, /pos, /world <number>.", client, COLOUR_INFO)
end)

addEventHandler("OnPlayerQuit", function(event, client)
	removeVehicle(client)
end)

addEventHandler("OnPedDeath", function(event, ped, killer)
	local client = getClientFromPlayerElement(ped)
	if client then
		setTimeout(function()
			-- The client may have left meanwhile.
			if getClient(client.index) == client then
				spawn(client)
			end
		end, RESPAWN_DELAY_MS)
	end
end)

addCommandHandler("car", function(command, parameters, client)
	local player = requirePlayer(client)
	if not player then
		return
	end
	local model = (parameters and parameters ~= "") and parameters or DEFAULT_VEHICLE
	local heading = player.heading
	-- Three metres to the player's right.
	local position = player.position
	position = Vec3(position.x + math.cos(heading) * 3, position.y, position.z - math.sin(heading) * 3)
	removeVehicle(client)
	local vehicle = game.createVehicle(model, position, heading)
	vehicle.dimension = player.dimension
	vehicles[client.index] = vehicle
	messageClient("Your " .. model .. " is ready (vehicle " .. vehicle.id .. ").", client, COLOUR_INFO)
end)

addCommandHandler("tp", function(command, parameters, client)
	local player = requirePlayer(client)
	local target = getClient(tonumber(parameters or "") or -1)
	if not player then
		return
	end
	if not target or not target.player then
		return messageClient("Usage: /tp <slot> of a spawned player", client, COLOUR_ERROR)
	end
	player.dimension = target.player.dimension
	local position = target.player.position
	player.position = Vec3(position.x + 2, position.y, position.z)
	messageClient("Teleported to " .. target.name .. ".", client, COLOUR_INFO)
end)

addCommandHandler("pos", function(command, parameters, client)
	local player = requirePlayer(client)
	if player then
		local position = player.position
		messageClient(string.format("Position %.1f %.1f %.1f, heading %.2f, world %d", position.x, position.y,
			position.z, player.heading, player.dimension), client, COLOUR_INFO)
	end
end)

addCommandHandler("world", function(command, parameters, client)
	local player = requirePlayer(client)
	local world = math.tointeger(tonumber(parameters or ""))
	if not player then
		return
	end
	if not world then
		return messageClient("Usage: /world <number>", client, COLOUR_ERROR)
	end
	player.dimension = world
	messageClient("You are in world " .. world .. ".", client, COLOUR_INFO)
end)

addNetworkHandler("freeroam:hello", function(client, version)
	triggerNetworkEvent("freeroam:welcome", client, server.name, #getClients())
end)
