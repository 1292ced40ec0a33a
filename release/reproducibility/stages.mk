# The reproducibility check (README.md beside this file), the release's last stage: every file
# that the stages put in dist/, SHA256SUMS too, made again elsewhere and compared.
tools.reproducible := $(tools.program) git fakeroot diffoscope-minimal

release_stages += $(stamps)/reproducible

$(stamps)/reproducible: $(stamps)/sums
	$(start)
	bash release/reproducibility/check-reproducible.sh $(dist)
	$(finish)
