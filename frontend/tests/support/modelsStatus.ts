// A "/models/status" answer with the detector installed and the species model's files present or not.
export const modelsStatus = (speciesPresent: boolean) => ({
  ready: true,
  resources: [{ id: 'detector', present: true }, { id: 'index', present: speciesPresent }, { id: 'encoder', present: speciesPresent }],
});
