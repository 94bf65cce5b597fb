"""What every part of the benchmark shares: the release tree, the timing of whole processes,
the loopback servers, the program folders and their logs, the releases publish.sh makes, a
display for the progress window, and the report."""
