-- Runs in the game client: greets the server once loaded and shows its answer.
addNetworkHandler("freeroam:welcome", function(serverName, playerCount)
	message("Free roam on " .. serverName .. " with " .. playerCount .. " player(s). Type /car for a vehicle.")
end)

triggerNetworkEvent("freeroam:hello", 1)
