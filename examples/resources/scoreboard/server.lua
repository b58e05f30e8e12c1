-- Keeps a score per player in the client's data, which every game client receives
-- and the client script (client.lua) draws next to scoreboard.png.

addEventHandler("OnPlayerJoined", function(event, client)
	client:setData("score", 0)
end)

addCommandHandler("score", function(command, parameters, client)
	messageClient("Your score: " .. tostring(client:getData("score") or 0), client)
end)
