# The reproducibility check (README.md beside this file), the release's last stage: every file
# that the targets' workflows and the Debian packages' stage made, made again elsewhere and
# compared.
tools.reproducible := $(tools.program) git fakeroot diffoscope-minimal

release: $(stamps)/reproducible

$(stamps)/reproducible: $(targets:%=$(stamps)/%) $(stamps)/debian
	$(start)
	bash release/reproducibility/check-reproducible.sh $(dist)
	$(finish)
