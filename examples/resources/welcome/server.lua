-- Welcomes players, announces who comes and goes, and offers a few chat commands:
--   /players            who is online
--   /me <action>        an action line ("* Anna waves")
--   /pm <slot> <text>   a private message to the player in that slot
--   /motd               the message of the day again
--   /kick <slot> [why]  administrators only

local MOTD = "Be nice, have fun. Type /players to see who is here."
local ANNOUNCEMENTS = {
	"Tip: /me <action> tells everyone what you are doing.",
	"Tip: /pm <slot> <text> sends a private message.",
}
local ANNOUNCE_EVERY_MS = 5 * 60 * 1000

local COLOUR_INFO = toColour(120, 200, 255)
local COLOUR_JOIN = toColour(140, 255, 140)
local COLOUR_LEAVE = toColour(255, 170, 100)
local COLOUR_ERROR = toColour(255, 80, 80)

local QUIT_REASONS = {
	[0] = "timed out",
	[6] = "quit",
	[13] = "kicked",
}

-- Players by slot, kept from the join and quit events.
local players = {}

local function findPlayer(slotText)
	local slot = tonumber(slotText)
	return slot and players[slot] or nil
end

local function usage(client, text)
	messageClient("Usage: " .. text, client, COLOUR_ERROR)
end

addEventHandler("OnPlayerJoined", function(event, client)
	players[client.index] = client
	messageClient("Welcome to " .. server.name .. ", " .. client.name .. "!", client, COLOUR_INFO)
	messageClient(MOTD, client, COLOUR_INFO)
	message(client.name .. " has joined the server.", COLOUR_JOIN)
end)

addEventHandler("OnPlayerQuit", function(event, client, reason)
	players[client.index] = nil
	local why = QUIT_REASONS[reason] or ("reason " .. tostring(reason))
	message(client.name .. " has left the server (" .. why .. ").", COLOUR_LEAVE)
end)

addCommandHandler("players", function(command, parameters, client)
	local names = {}
	for slot, player in pairs(players) do
		names[#names + 1] = string.format("[%d] %s", slot, player.name)
	end
	table.sort(names)
	local text = #names > 0 and table.concat(names, ", ") or "nobody"
	messageClient(#names .. " online: " .. text, client, COLOUR_INFO)
end)

addCommandHandler("me", function(command, parameters, client)
	if not parameters or parameters == "" then
		return usage(client, "/me <action>")
	end
	message("* " .. client.name .. " " .. parameters, COLOUR_INFO)
end)

addCommandHandler("pm", function(command, parameters, client)
	local slotText, text = string.match(parameters or "", "^(%d+)%s+(.+)$")
	local target = findPlayer(slotText)
	if not target then
		return usage(client, "/pm <slot> <text> (see /players for slots)")
	end
	messageClient("[PM from " .. client.name .. "] " .. text, target, COLOUR_INFO)
	messageClient("[PM to " .. target.name .. "] " .. text, client, COLOUR_INFO)
end)

addCommandHandler("motd", function(command, parameters, client)
	messageClient(MOTD, client, COLOUR_INFO)
end)

addCommandHandler("kick", function(command, parameters, client)
	if not client.administrator then
		return messageClient("Only administrators can kick.", client, COLOUR_ERROR)
	end
	local slotText, why = string.match(parameters or "", "^(%d+)%s*(.*)$")
	local target = findPlayer(slotText)
	if not target then
		return usage(client, "/kick <slot> [reason]")
	end
	message(target.name .. " was kicked by " .. client.name .. (why ~= "" and (": " .. why) or "."), COLOUR_LEAVE)
	target:disconnect()
end)

local nextAnnouncement = 1
setInterval(function()
	message(ANNOUNCEMENTS[nextAnnouncement], COLOUR_INFO)
	nextAnnouncement = nextAnnouncement % #ANNOUNCEMENTS + 1
end, ANNOUNCE_EVERY_MS)

print("welcome: ready (" .. #ANNOUNCEMENTS .. " announcements every " .. ANNOUNCE_EVERY_MS // 60000 .. " minutes)")
