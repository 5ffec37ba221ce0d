%level/%levels	%mapname	%time	(run %runtime)	kills %kills/%totalkills (run %runkills)	secrets %secrets/%totalsecrets (run %runsecrets)
