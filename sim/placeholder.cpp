// replaced by the simulated board
