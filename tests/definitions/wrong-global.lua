-- Must not pass: a misspelt global and a misspelt namespace function.
addEventHandlr("OnPlayerJoined", function() end)
game.createVehicel("Infernus", Vec3(0, 0, 0))
